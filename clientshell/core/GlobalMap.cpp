/*
 * Runs a named action: it looks the name up in the action registry and calls the function with the
 * argument, reporting whether one ran.
 */
#include "core/GlobalMap.h"

#include <QDebug>

bool runAction(ActionName name, void* argument) {
    auto* actions = ActionRegistry::instance();
    auto found = actions->find(name.text());
    if (found == actions->end() || !found->second) {
        qDebug("action %s is not registered", name.text());
        return false;
    }
    found->second(argument);
    return true;
}
