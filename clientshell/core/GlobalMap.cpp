#include "core/GlobalMap.h"

#include <QDebug>

bool runAction(const std::string& name, void* argument) {
    auto* actions = ActionRegistry::instance();
    auto found = actions->find(name);
    if (found == actions->end() || !found->second) {
        qDebug("action %s is not registered", name.c_str());
        return false;
    }
    found->second(argument);
    return true;
}
