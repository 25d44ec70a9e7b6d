#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "testbed/WebApiRecords.h"

namespace testbed {

// Scripted replies per path: counted ones first, in the order given, then the lasting one.
// The scripts of kEveryPath answer each path that has none of its own.
class ScriptBook {
  public:
    void Add(const std::string& path, ScriptedReply reply, int times) {
        std::lock_guard lock(mutex_);
        Scripts& scripts = byPath_[path];
        if (times < 0) {
            scripts.lasting = std::move(reply);
        } else if (times > 0) {
            scripts.counted.push_back({std::move(reply), times});
        }
    }

    void Clear() {
        std::lock_guard lock(mutex_);
        byPath_.clear();
    }

    std::optional<ScriptedReply> Take(const std::string& path) {
        std::lock_guard lock(mutex_);
        auto found = byPath_.find(path);
        if (found == byPath_.end()) found = byPath_.find(kEveryPath);
        if (found == byPath_.end()) return std::nullopt;
        Scripts& scripts = found->second;
        if (scripts.counted.empty()) return scripts.lasting;
        Counted& next = scripts.counted.front();
        ScriptedReply reply = next.reply;
        if (--next.left == 0) scripts.counted.pop_front();
        return reply;
    }

  private:
    struct Counted {
        ScriptedReply reply;
        int left;
    };
    struct Scripts {
        std::deque<Counted> counted;
        std::optional<ScriptedReply> lasting;
    };

    std::mutex mutex_;
    std::map<std::string, Scripts> byPath_;
};

}  // namespace testbed
