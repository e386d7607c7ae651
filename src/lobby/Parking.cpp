#include "lobby/Parking.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "lobby/LobbyUsers.h"
#include "util/Log.h"
#include "util/Thread.h"

namespace {

class ParkingLot {
 public:
  void Park(ConnectionPtr connection) {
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
  // The watcher runs for the rest of the process. A failure of its own (no memory) ends it
  // with the connections it watched; the next connection parked starts another.
  void Run() {
    try {
      Watch();
    } catch (...) {
      LogCaughtException();
      for (const ConnectionPtr& connection : parked_) EndConnection(connection);
      parked_.clear();
    }
    std::lock_guard lock(lock_);
    watching_ = false;
  }

  [[noreturn]] void Watch() {
    std::vector<pollfd> entries;
    for (;;) {
      entries.assign(1, pollfd{wakePipe_[0], POLLIN, 0});
      for (const ConnectionPtr& connection : parked_)
        entries.push_back(pollfd{connection->handle, POLLIN, 0});
      if (poll(entries.data(), entries.size(), -1) < 0) continue;
      std::vector<ConnectionPtr> staying;
      for (size_t i = 0; i < parked_.size(); ++i) {
        if (entries[i + 1].revents == 0 || IsStillThere(*parked_[i])) {
          staying.push_back(parked_[i]);
        } else {
          EndConnection(parked_[i]);
        }
      }
      parked_.swap(staying);
      if (entries[0].revents != 0) TakeArrivals();
    }
  }

  // Drops what the client typed; false once the client has closed or the connection failed.
  static bool IsStillThere(Connection& connection) {
    char discarded[1024];
    const ssize_t received = recv(connection.handle, discarded, sizeof discarded, MSG_DONTWAIT);
    return received > 0 || (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  }

  void TakeArrivals() {
    char drained[64];
    while (read(wakePipe_[0], drained, sizeof drained) > 0) {
    }
    std::lock_guard lock(lock_);
    parked_.insert(parked_.end(), arriving_.begin(), arriving_.end());
    arriving_.clear();
  }

  bool TakeIn(const ConnectionPtr& connection) {
    std::lock_guard lock(lock_);
    if (!IsWatching()) return false;
    arriving_.push_back(connection);
    return true;
  }

  // Starts the watcher on first use, and again after a start that failed for want of resources.
  bool IsWatching() {
    if (watching_) return true;
    if (wakePipe_[0] < 0 && pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    watching_ = StartThread([this] { Run(); });
    return watching_;
  }

  std::mutex lock_;
  int wakePipe_[2] = {-1, -1};           // written under lock_ until watching_, then only read
  bool watching_ = false;                // guarded by lock_
  std::vector<ConnectionPtr> arriving_;  // guarded by lock_
  std::vector<ConnectionPtr> parked_;    // the watcher's own
};

}  // namespace

void ParkConnection(ConnectionPtr connection) {
  // Never destroyed: the thread it starts runs for the rest of the process.
  static ParkingLot& lot = *new ParkingLot;
  lot.Park(std::move(connection));
}
