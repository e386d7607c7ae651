#include "lobby/Parking.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "lobby/LobbyUsers.h"
#include "util/Log.h"
#include "util/Thread.h"

namespace {

enum class Mode { kHangUp, kDrain, kStop };

struct Request {
  ConnectionPtr connection;
  Mode how;
  LeaveAction leave;  // for kHangUp only
};

class ParkingLot {
 public:
  // Requests take effect in the order they were made.
  bool Submit(Request request) {
    {
      std::lock_guard lock(lock_);
      if (!IsWatching()) return false;
      requests_.push_back(std::move(request));
    }
    const char wake = 1;
    (void)!write(wakePipe_[1], &wake, 1);
    return true;
  }

 private:
  // The watcher runs for the rest of the process. A failure of its own (no memory) ends it
  // with the connections it watched; the next request starts another.
  void Run() {
    try {
      Watch();
    } catch (...) {
      LogCaughtException();
      std::vector<Request> all;
      for (auto& [key, entry] : watched_) all.push_back(std::move(entry));
      watched_.clear();
      End(all);
    }
    std::lock_guard lock(lock_);
    watching_ = false;
  }

  [[noreturn]] void Watch() {
    std::vector<pollfd> entries;
    std::vector<Connection*> keys;
    for (;;) {
      entries.assign(1, pollfd{wakePipe_[0], POLLIN, 0});
      keys.clear();
      for (const auto& [key, entry] : watched_) {
        // POLLRDHUP alone tells of a hang-up and leaves what the client typed in the socket.
        const short events = entry.how == Mode::kDrain ? POLLIN : POLLRDHUP;
        entries.push_back(pollfd{key->handle, events, 0});
        keys.push_back(key);
      }
      if (poll(entries.data(), entries.size(), -1) < 0) continue;
      std::vector<Request> gone;
      for (size_t i = 0; i < keys.size(); ++i) {
        if (entries[i + 1].revents == 0) continue;
        const auto at = watched_.find(keys[i]);
        if (at->second.how == Mode::kDrain && IsStillThere(*keys[i])) continue;
        gone.push_back(std::move(at->second));
        watched_.erase(at);
      }
      End(gone);
      if (entries[0].revents != 0) TakeRequests();
    }
  }

  // Takes each connection out of where it stood, then ends them all at once.
  static void End(std::vector<Request>& gone) {
    if (gone.empty()) return;
    std::vector<ConnectionPtr> connections;
    for (Request& entry : gone) {
      if (entry.leave) entry.leave(entry.connection);
      connections.push_back(std::move(entry.connection));
    }
    EndConnections(connections);
  }

  // Drops what the client typed; false once the client has closed or the connection failed.
  static bool IsStillThere(Connection& connection) {
    char discarded[1024];
    const ssize_t received = recv(connection.handle, discarded, sizeof discarded, MSG_DONTWAIT);
    return received > 0 || (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  }

  void TakeRequests() {
    char drained[64];
    while (read(wakePipe_[0], drained, sizeof drained) > 0) {
    }
    std::vector<Request> taken;
    {
      std::lock_guard lock(lock_);
      taken.swap(requests_);
    }
    for (Request& request : taken) {
      Connection* key = request.connection.get();
      if (request.how == Mode::kStop) {
        watched_.erase(key);
      } else {
        watched_.insert_or_assign(key, std::move(request));
      }
    }
  }

  // Starts the watcher on first use, and again after a start that failed for want of resources.
  bool IsWatching() {
    if (watching_) return true;
    if (wakePipe_[0] < 0 && pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    watching_ = StartThread([this] { Run(); });
    return watching_;
  }

  std::mutex lock_;
  int wakePipe_[2] = {-1, -1};                        // written under lock_ until watching_, then only read
  bool watching_ = false;                             // guarded by lock_
  std::vector<Request> requests_;                     // guarded by lock_
  std::unordered_map<Connection*, Request> watched_;  // the watcher's own
};

// Never destroyed: the thread it starts runs for the rest of the process.
ParkingLot& Lot() {
  static ParkingLot& lot = *new ParkingLot;
  return lot;
}

}  // namespace

bool WatchForHangUp(ConnectionPtr connection, LeaveAction leave) {
  return Lot().Submit({std::move(connection), Mode::kHangUp, std::move(leave)});
}

void StopWatching(ConnectionPtr connection) {
  // Without a watcher there is nothing to stop.
  (void)Lot().Submit({std::move(connection), Mode::kStop, nullptr});
}

void ParkConnection(ConnectionPtr connection) {
  if (!Lot().Submit({connection, Mode::kDrain, nullptr})) {
    // No watcher to be had now: the client is disconnected rather than kept unwatched.
    Log("Unable to start the watch of ended games");
    EndConnection(connection);
  }
}
