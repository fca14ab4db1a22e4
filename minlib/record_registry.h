// The records the library handed to its caller: which are live, which calls are inside each, whether a run is.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zq::minlib {

class RecordRegistry {
  public:
    enum class Entered { kLive, kUnknown, kRunning };

    // The one registry of the process (the library is loaded once).
    static RecordRegistry& instance();

    // A record just made for the caller; throws bad_alloc.
    void add(const void* record);
    // A call of the calling thread on the record begins: kLive when it may use it. A run (`run`) is refused
    // with kRunning while another run on the record is inside, from any thread.
    Entered enter(const void* record, bool run);
    // The call ends; true when the record was freed meanwhile by this thread and this was its last call, so the
    // caller deletes it now.
    bool leave(const void* record, bool run);
    // The caller frees the record: false for a record that is not live (freed, or never ours). Waits while
    // calls of other threads are inside; true when the caller deletes it now, false as well when the freeing
    // thread is itself inside a call on it (freed from a progress callback): the outermost call deletes it then.
    bool retire(const void* record);

  private:
    struct Entry {
        std::vector<std::thread::id> callers;  // one per call inside
        bool running = false;
        bool retired = false;
        std::thread::id retiredBy;  // the thread that freed it, the one that deletes it
    };
    std::mutex mutex_;
    std::condition_variable left_;
    std::unordered_map<const void*, Entry> live_;
};

}  // namespace zq::minlib
