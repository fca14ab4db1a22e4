// A second job-monitor client for the tests: reads commands from standard input, answers on standard output.
//
// Commands, one a line, fields separated by tabs, and their answers:
//   init <suffix>                           attaches under the test's names: "ready 1" or "ready 0"
//   register <job> <path> <status> <c2> <c1>  registers this process: "ok"
//   list                                    a line per row (pid job path status state c1 c2), then "end"
//   lock                                    takes the monitor's lock and keeps it: "locked"
//   slot <job> <slots>                      waits for a run slot: "slot <result>"
//   quit                                    ends the program
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/job_monitor.h"

namespace {

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

void answer(const std::string& text) {
    fputs((text + "\n").c_str(), stdout);
    fflush(stdout);
}

}  // namespace

int main() {
    char buffer[8192];
    while (fgets(buffer, sizeof buffer, stdin)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::vector<std::string> f = splitFields(line);
        const std::string& command = f[0];
        if (command == "init" && f.size() == 2) {
            monSetNameSuffix(f[1].c_str());
            monInit();
            MonitorTable* table = nullptr;
            monGetHandles(nullptr, &table);
            answer(table ? "ready 1" : "ready 0");
        } else if (command == "register" && f.size() == 6) {
            monRegisterProcessUtf8(getpid(), f[1].c_str(), f[3].c_str(), f[2].c_str(), atoi(f[4].c_str()),
                                   atoi(f[5].c_str()));
            answer("ok");
        } else if (command == "list") {
            int count = 0, pending = 0, size = 0;
            for (const MonitorEntry& e : monSnapshot(&count, &pending, &size)) {
                answer(std::to_string(e.pid) + "\t" + e.jobName + "\t" + e.path + "\t" + e.statusText + "\t" +
                       std::to_string(e.state) + "\t" + std::to_string(e.counter1) + "\t" +
                       std::to_string(e.counter2));
            }
            answer("end");
        } else if (command == "lock") {
            const std::atomic<pthread_mutex_t*>* mutex = nullptr;
            monGetHandles(&mutex, nullptr);
            answer(mutex->load() && pthread_mutex_lock(mutex->load()) == 0 ? "locked" : "failed");
        } else if (command == "slot" && f.size() == 3) {
            answer("slot " + std::to_string(monWaitRunSlot(getpid(), f[1].c_str(), atoi(f[2].c_str()))));
        } else if (command == "quit") {
            return 0;
        } else {
            answer("bad command");
        }
    }
    return 0;
}
