// While the recharge page is shown, asks CoreLink every two seconds whether the order of the
// QR code on screen has been paid: each paid order is announced once ("充值成功"), across
// closing and reopening the page, and the user's details are read again after every paid
// check, so the balance grows on screen.
#pragma once

#include <functional>
#include <memory>
#include <string>

class RechargeCheck {
  public:
    // `refresh` reads the user's details again; it runs on the check's thread, once when the
    // check starts and after every check that found the order paid.
    explicit RechargeCheck(std::function<void()> refresh, int intervalMs = 2000);
    // Stops the check and waits until its thread has let go of `refresh`.
    ~RechargeCheck();
    RechargeCheck(const RechargeCheck&) = delete;
    RechargeCheck& operator=(const RechargeCheck&) = delete;

    // GUI thread. Starting a running check changes nothing; a check stopped and started again
    // before its thread noticed goes on in that same thread, so there is never more than one.
    void start();
    // GUI thread. Returns at once: a CoreLink call in flight ends on the check's thread.
    void stop();

    bool running() const;
    // Whether the check's thread has not ended yet.
    bool threadAlive() const;
    std::string lastAnnouncedPayCode() const;

  private:
    struct State;
    static void loop(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};
