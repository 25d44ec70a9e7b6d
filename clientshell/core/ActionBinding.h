// Binds a named action to a slot of a GUI-side object. The connection type says where and
// how the slot runs: automatic (at once on the object's thread, queued from any other),
// queued, or blocking queued (the running thread waits until the slot has run, as the
// prompts need, so their argument may live on the caller's stack).
#pragma once

#include <QObject>
#include <functional>
#include <string>

// Registers `slot` under `name`; a second registration of a name replaces the first. A
// blocking-queued action run on the object's own thread calls its slot directly: waiting
// there for the event loop would wait for ourselves.
void registerAction(const std::string& name, QObject* receiver, std::function<void(void*)> slot,
                    Qt::ConnectionType type = Qt::AutoConnection);
