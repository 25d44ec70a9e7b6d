// Binds a named action to a slot of a GUI-side object. The connection type says where and
// how the slot runs: automatic (at once on the object's thread, queued from any other),
// queued, or blocking queued (the running thread waits until the slot has run, as the
// prompts need, so their argument may live on the caller's stack).
#pragma once

#include <QObject>
#include <functional>

#include "core/GlobalMap.h"

// Registers `slot` under `name`; a second registration of a name replaces the first. A
// blocking-queued action run on the object's own thread calls its slot directly: waiting
// there for the event loop would wait for ourselves.
void registerAction(ActionName name, QObject* receiver, std::function<void(void*)> slot,
                    Qt::ConnectionType type = Qt::AutoConnection);

// As registerAction, for an action whose argument points to a T: the T is copied on the
// running thread when the action runs, and the slot gets that copy. A queued slot so never
// reads the caller's object after the caller has moved on; a null argument gives T{}.
template <typename T>
void registerCopyingAction(ActionName name, QObject* receiver, std::function<void(const T&)> slot,
                           Qt::ConnectionType type = Qt::AutoConnection);

// What both share: `prepare` runs on the running thread with the argument and returns the
// work the slot's thread then does.
void bindAction(ActionName name, QObject* receiver, std::function<std::function<void()>(void*)> prepare,
                Qt::ConnectionType type);

template <typename T>
void registerCopyingAction(ActionName name, QObject* receiver, std::function<void(const T&)> slot,
                           Qt::ConnectionType type) {
    bindAction(
        name, receiver,
        [slot = std::move(slot)](void* argument) -> std::function<void()> {
            T copy = argument ? *static_cast<const T*>(argument) : T{};
            return [slot, copy = std::move(copy)] { slot(copy); };
        },
        type);
}
