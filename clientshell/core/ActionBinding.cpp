/*
 * Registers named actions in the ActionRegistry. Each entry keeps a QPointer to its receiver, so a
 * receiver that has been destroyed turns the call into a log line. When the action is called,
 * prepare runs on the calling thread with the argument, and the callable it returns is invoked on
 * the receiver with the chosen connection type.
 */
#include "core/ActionBinding.h"

#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include "core/GlobalMap.h"

void bindAction(ActionName name, QObject* receiver, std::function<std::function<void()>(void*)> prepare,
                Qt::ConnectionType type) {
    QPointer<QObject> target(receiver);
    (*ActionRegistry::instance())[name.text()] = [name, target, prepare = std::move(prepare),
                                                  type](void* argument) {
        QObject* object = target.data();
        if (!object) {
            qDebug("action %s: its owner is gone", name.text());
            return;
        }
        Qt::ConnectionType how = type;
        // Qt deadlocks a blocking queued call made from the receiver's own thread, so that case
        // runs directly instead.
        if (how == Qt::BlockingQueuedConnection && QThread::currentThread() == object->thread())
            how = Qt::DirectConnection;
        QMetaObject::invokeMethod(object, prepare(argument), how);
    };
}

// The slot is wrapped so that prepare only captures the argument, and the slot itself runs
// wherever bindAction invokes it.
void registerAction(ActionName name, QObject* receiver, std::function<void(void*)> slot,
                    Qt::ConnectionType type) {
    bindAction(
        name, receiver,
        [slot = std::move(slot)](void* argument) -> std::function<void()> {
            return [slot, argument] { slot(argument); };
        },
        type);
}
