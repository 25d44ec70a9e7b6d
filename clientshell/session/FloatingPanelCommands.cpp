#include "session/FloatingPanel.h"

void Floating_Panel::leaveDesktop() {}
void Floating_Panel::closeServer() {}
void Floating_Panel::logoutService() {}
void Floating_Panel::restartServer() {}
void Floating_Panel::repairServer() {}
void Floating_Panel::logoutAsync() {}
void Floating_Panel::restartAsync() {}
void Floating_Panel::repairAsync() {}
void Floating_Panel::slotRecvUserOffTime(const CoreLinkReply&) {}
void Floating_Panel::slotSleepTimerButtonsClicked(int) {}
void Floating_Panel::createSleepPage() {}
void Floating_Panel::toggleSleepPage() {}
