#include "DeskSteps.h"

#include <X11/keysym.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "ciphers/DesTableCipher.h"
#include "platform/Process.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/WebApi.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The saved sign-in the front end keeps when the user asked it to remember the password: the
// password enciphered with the deployment's password key, as Base64.
std::string SavedPassword(const std::string& password, const std::string& key) {
    std::vector<uint8_t> buffer((password.size() + 7) / 8 * 8, 0);
    std::copy(password.begin(), password.end(), buffer.begin());
    uint8_t keyBytes[8] = {};
    std::copy_n(key.begin(), std::min<size_t>(key.size(), 8), keyBytes);
    desSetKey(keyBytes);
    for (size_t at = 0; at < buffer.size(); at += 8) desCryptBlock(&buffer[at], &buffer[at], 0);
    std::string text(4 * ((buffer.size() + 2) / 3) + 1, '\0');
    text.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                    buffer.data(), static_cast<int>(buffer.size()))));
    return text;
}

void WriteSavedSignIn(const fs::path& data, const std::string& account, const std::string& saved) {
    const fs::path cache = data / "OVClientShell" / "cache";
    fs::create_directories(cache);
    std::ofstream(cache / "history.xml")
        << "<?xml version='1.0' encoding='utf-8'?><Config><Login savePassword=\"true\">"
        << "<Account>" << account << "</Account><Password>" << saved
        << "</Password><time>2026-12-14 20:00:00</time></Login></Config>";
}

}  // namespace

const char DeskSteps::kMainTitle[] = "晴舟岚机";
const char DeskSteps::kBallTitle[] = "悬浮球";
const char DeskSteps::kToastTitle[] = "MsgPopup";

DeskSteps::DeskSteps(std::string display, const testbed::ClientShellProcess& client, fs::path shots)
    : display_(std::move(display)), client_(client), shots_(std::move(shots)) {}

bool DeskSteps::Shows(const std::vector<std::string>& titles) const {
    const std::vector<std::string> shown = testbed::VisibleWindowTitlesOf(display_, client_.pid());
    for (const std::string& title : titles) {
        if (std::find(shown.begin(), shown.end(), title) == shown.end()) return false;
    }
    return true;
}

// The shot is taken again, while the windows are still there, until two shots a moment apart
// agree (painting has finished) and the latest is kept. A toast lives 3 s, which a busy
// machine can spend painting a web page, so the first shot that shows them all counts even
// when painting never settled in that time.
bool DeskSteps::Shoot(const std::vector<std::string>& titles, const fs::path& path) const {
    if (!testbed::Eventually([&] { return Shows(titles); }, 20s)) return false;
    if (!testbed::SaveScreenshot(display_, path.string()) || !Shows(titles)) return false;
    fs::path later = path;
    later += ".later";
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::this_thread::sleep_for(150ms);
        if (!testbed::SaveScreenshot(display_, later.string()) || !Shows(titles)) break;
        const bool settled = FileBytes(later) == FileBytes(path);
        fs::rename(later, path);
        if (settled) break;
    }
    std::error_code error;
    fs::remove(later, error);
    return true;
}

bool DeskSteps::ShootWhenShown(const std::string& title, const fs::path& path) const {
    if (!testbed::Eventually([&] { return Shows({title}); }, 20s)) return false;
    std::this_thread::sleep_for(300ms);
    return testbed::SaveScreenshot(display_, path.string());
}

bool DeskSteps::Gone(const std::string& title, std::chrono::milliseconds timeout) const {
    return testbed::Eventually([&] { return !Shows({title}); }, timeout);
}

std::string DeskSteps::NewWindow(const std::vector<std::string>& known,
                                 std::chrono::milliseconds timeout) const {
    std::string found;
    testbed::Eventually(
        [&] {
            for (const std::string& title : testbed::VisibleWindowTitlesOf(display_, client_.pid())) {
                if (title.empty() || title == kMainTitle || title == kBallTitle || title == kToastTitle ||
                    std::find(known.begin(), known.end(), title) != known.end()) {
                    continue;
                }
                found = title;
                return true;
            }
            return false;
        },
        timeout);
    return found;
}

bool DeskSteps::PressReturnIn(const std::string& title) const {
    testbed::DesktopUser user(display_);
    if (!user.FocusWindowTitled(title, 10s)) return false;
    user.PressKey(XK_Return);
    user.ReleaseKey(XK_Return);
    return true;
}

bool DeskSteps::ClickFirstButton(const std::string& title) const {
    testbed::DesktopUser user(display_);
    const std::optional<testbed::DeskRect> box = user.WindowTitled(title, 20s);
    return box && user.ClickInWindow(title, box->width / 2 - 15 - 58, box->height - 25 - 19, 5s);
}

bool DeskSteps::KeyboardHeld(std::chrono::milliseconds timeout) const {
    Display* x = XOpenDisplay(display_.c_str());
    if (!x) return false;
    const bool held = testbed::Eventually(
        [x] {
            const int result =
                XGrabKeyboard(x, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync, CurrentTime);
            if (result == GrabSuccess) XUngrabKeyboard(x, CurrentTime);
            XSync(x, False);
            return result == AlreadyGrabbed;
        },
        timeout);
    XCloseDisplay(x);
    return held;
}

std::string ClientShellProgram() {
    return platform::ModuleDirectory(reinterpret_cast<const void*>(&ClientShellProgram)) + "/ClientShell";
}

std::vector<std::string> ScreenEnvironment(const std::string& display, const std::string& deployment) {
    std::vector<std::string> values = testbed::WebEngineEnvironment();
    values.insert(values.end(), {"DISPLAY=" + display, "OV_DEPLOYMENT=" + deployment, "QT_QPA_PLATFORM=xcb"});
    return values;
}

ClientFolders::ClientFolders(fs::path data, const std::string& tag) : data_(std::move(data)) {
    std::string pattern = "/tmp/ovrun-" + tag + "-XXXXXX";
    if (mkdtemp(pattern.data())) runtime_ = pattern;
}

ClientFolders::~ClientFolders() {
    std::error_code error;
    if (!runtime_.empty()) fs::remove_all(runtime_, error);
}

std::vector<std::string> ClientFolders::Environment() const {
    return testbed::UserFolders(data_.string(), runtime_.string());
}

void SaveDeskUserSignIn(const testbed::WebApi& api, const fs::path& data) {
    WriteSavedSignIn(data, testbed::kDefaultUser,
                     SavedPassword(testbed::kDefaultPassword, api.Keys().passwordKey));
}
