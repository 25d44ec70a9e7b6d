#include "core/ActionBinding.h"

#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include "core/GlobalMap.h"

void registerAction(const std::string& name, QObject* receiver, std::function<void(void*)> slot,
                    Qt::ConnectionType type) {
    QPointer<QObject> target(receiver);
    (*ActionRegistry::instance())[name] = [name, target, slot = std::move(slot), type](void* argument) {
        QObject* object = target.data();
        if (!object) {
            qDebug("action %s: its owner is gone", name.c_str());
            return;
        }
        Qt::ConnectionType how = type;
        if (how == Qt::BlockingQueuedConnection && QThread::currentThread() == object->thread())
            how = Qt::DirectConnection;
        QMetaObject::invokeMethod(object, [slot, argument] { slot(argument); }, how);
    };
}
