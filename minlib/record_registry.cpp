// The live records of the library's caller: a freed or unknown pointer is never used, two runs on one record
// never overlap, and a record is deleted by the thread that frees it once no other thread is inside a call.
#include "minlib/record_registry.h"

#include <algorithm>

namespace zq::minlib {

RecordRegistry& RecordRegistry::instance() {
    static RecordRegistry registry;  // process-wide: the records are the caller's, shared by all its threads
    return registry;
}

void RecordRegistry::add(const void* record) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_[record] = Entry{};
}

RecordRegistry::Entered RecordRegistry::enter(const void* record, bool run) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = live_.find(record);
    if (found == live_.end() || found->second.retired) return Entered::kUnknown;
    Entry& entry = found->second;
    if (run && entry.running) return Entered::kRunning;
    entry.callers.push_back(std::this_thread::get_id());
    if (run) entry.running = true;
    return Entered::kLive;
}

bool RecordRegistry::leave(const void* record, bool run) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = live_.find(record);
    if (found == live_.end()) return false;
    Entry& entry = found->second;
    const auto mine = std::find(entry.callers.begin(), entry.callers.end(), std::this_thread::get_id());
    if (mine != entry.callers.end()) entry.callers.erase(mine);
    if (run) entry.running = false;
    left_.notify_all();
    if (!entry.retired || !entry.callers.empty() || entry.retiredBy != std::this_thread::get_id()) return false;
    live_.erase(found);
    return true;
}

bool RecordRegistry::retire(const void* record) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto found = live_.find(record);
    if (found == live_.end() || found->second.retired) return false;
    const std::thread::id self = std::this_thread::get_id();
    found->second.retired = true;
    found->second.retiredBy = self;
    const auto othersInside = [this, record, self] {
        const Entry& entry = live_.at(record);
        return std::any_of(entry.callers.begin(), entry.callers.end(), [self](std::thread::id t) { return t != self; });
    };
    left_.wait(lock, [&] { return !othersInside(); });
    Entry& entry = live_.at(record);
    if (!entry.callers.empty()) return false;  // the freeing thread's own call deletes it on its way out
    live_.erase(record);
    return true;
}

}  // namespace zq::minlib
