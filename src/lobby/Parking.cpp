#include "lobby/Parking.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "lobby/LobbyUsers.h"
#include "net/Connection.h"
#include "server/Log.h"
#include "util/Thread.h"

namespace {

class ParkingLot {
 public:
  void Park(Connection* connection) {
    if (!TakeIn(connection)) {
      // No watcher to be had now: the client is disconnected rather than kept unwatched.
      Log("Unable to start the watch of ended games");
      EndConnection(connection);
      return;
    }
    const char wake = 1;
    (void)!write(wakePipe_[1], &wake, 1);
  }

 private:
  static void Run(void* self) { static_cast<ParkingLot*>(self)->Watch(); }

  void Watch() {
    std::vector<Connection*> parked;
    std::vector<pollfd> entries;
    for (;;) {
      entries.assign(1, pollfd{wakePipe_[0], POLLIN, 0});
      for (Connection* connection : parked) entries.push_back(pollfd{connection->handle, POLLIN, 0});
      if (poll(entries.data(), entries.size(), -1) < 0) continue;
      std::vector<Connection*> staying;
      for (size_t i = 0; i < parked.size(); ++i) {
        if (entries[i + 1].revents == 0 || IsStillThere(*parked[i])) {
          staying.push_back(parked[i]);
        } else {
          EndConnection(parked[i]);
        }
      }
      parked.swap(staying);
      if (entries[0].revents != 0) TakeArrivals(parked);
    }
  }

  // Drops what the client typed; false once the client has closed or the connection failed.
  static bool IsStillThere(Connection& connection) {
    char discarded[1024];
    const ssize_t received = recv(connection.handle, discarded, sizeof discarded, MSG_DONTWAIT);
    return received > 0 || (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  }

  void TakeArrivals(std::vector<Connection*>& parked) {
    char drained[64];
    while (read(wakePipe_[0], drained, sizeof drained) > 0) {
    }
    std::lock_guard lock(lock_);
    parked.insert(parked.end(), arriving_.begin(), arriving_.end());
    arriving_.clear();
  }

  bool TakeIn(Connection* connection) {
    std::lock_guard lock(lock_);
    if (!IsWatching()) return false;
    arriving_.push_back(connection);
    return true;
  }

  // Starts the watcher on first use, and again after a start that failed for want of resources.
  bool IsWatching() {
    if (watching_) return true;
    if (wakePipe_[0] < 0 && pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    watching_ = StartThread(Run, this);
    return watching_;
  }

  std::mutex lock_;
  int wakePipe_[2] = {-1, -1};         // written under lock_ until watching_, then only read
  bool watching_ = false;              // guarded by lock_
  std::vector<Connection*> arriving_;  // guarded by lock_
};

}  // namespace

void ParkConnection(Connection* connection) {
  // Never destroyed: the thread it starts runs for the rest of the process.
  static ParkingLot& lot = *new ParkingLot;
  lot.Park(connection);
}
