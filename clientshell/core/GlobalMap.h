// The process-wide registries where ClientShell's components meet without holding
// pointers to each other: handlers by message type, named actions, pages, fonts and
// products. Each instance is created on first use and lives until the process ends.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

template <typename Key, typename Value, typename Map = std::map<Key, Value>>
class GlobalMap {
public:
    // The one map of this key and value type. Creation is locked; the map itself is not:
    // its writers fill it on the GUI thread before other threads read it, or say how they
    // keep it consistent.
    static Map* instance() {
        static std::once_flag once;
        std::call_once(once, [] { holder() = std::make_shared<Map>(); });
        return holder().get();
    }

private:
    static std::shared_ptr<Map>& holder() {
        static std::shared_ptr<Map> map;
        return map;
    }
};

// Named actions: a component that owns widgets registers a function under a short name;
// any other component, on any thread, runs it by name with one untyped argument.
using NamedAction = std::function<void(void*)>;
using ActionRegistry = GlobalMap<std::string, NamedAction>;

// An action's name: one of the constants of core/PromptActions.h. It is made from a text
// only explicitly, so a bare text is no name and a misspelt constant does not compile.
class ActionName {
  public:
    explicit constexpr ActionName(const char* text) : text_(text) {}
    constexpr const char* text() const { return text_; }

  private:
    const char* text_;
};

// Runs the action registered under the name. A name nobody registered only writes a
// debug line: a screen that is not built (yet, or in a test) is simply not told.
bool runAction(ActionName name, void* argument = nullptr);
