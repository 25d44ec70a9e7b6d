// What the sign-in dialogs' tests share: the scripted CoreLink started, a private data folder,
// no user signed in, and the dialog toasts' texts.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QTemporaryDir>
#include <functional>
#include <future>
#include <memory>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "core/CurrentUser.h"
#include "core/Workers.h"
#include "platform/DataFolder.h"
#include "widgets/Toast.h"

class SignInFixture {
  public:
    SignInFixture() {
        platform::SetRoamingAppDataFolderForTesting(dataFolder.path().toStdString());
        CurrentUser::getInstance()->clear();
    }
    ~SignInFixture() {
        joinWorkers();
        // Results the workers queued for dialogs that are gone by now.
        QCoreApplication::processEvents();
        CurrentUser::getInstance()->clear();
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
    }

    // A user record as CoreLink's sign-in hands it out.
    static std::string userText(const std::string& name = "ovuser") {
        return R"({"uname":")" + name +
               R"(","avatar":"http://127.0.0.1/a.png","vipGrade":"3","ext":120,"preSell":true,"points":"7",)"
               R"("phone":"13800000001","nickname":"晴天","email":"e@x.cn","growUpValue":9})";
    }

    QTemporaryDir dataFolder;
    StartedCoreLink core;
};

// The text a dialog toast was last given (its dialog may be hidden), and forgetting it.
template <class Kind>
QString toastText() {
    Kind* toast = Kind::current();
    return toast ? toast->label()->text() : QString();
}
template <class Kind>
void forgetToast() {
    if (Kind* toast = Kind::current()) toast->label()->clear();
}

// Runs `answer` on the next message box once it shows over a modal dialog.
inline void answerMessageBox(std::function<void(QWidget*)> answer) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer = std::move(answer)] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || box->objectName() != QLatin1String("MsgBox") || !box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        answer(box);
    });
    poll->start(5);
}

// Holds an export inside the scripted CoreLink until released, so a test can act meanwhile.
class HeldCall {
  public:
    HeldCall(FakeCoreLink& fake, const std::string& name) : release_(std::make_shared<std::promise<void>>()) {
        std::shared_future<void> released = release_->get_future().share();
        fake.onCall(name, [released] { released.wait(); });
    }
    ~HeldCall() { release(); }
    void release() {
        if (!done_) release_->set_value();
        done_ = true;
    }

  private:
    std::shared_ptr<std::promise<void>> release_;
    bool done_ = false;
};
