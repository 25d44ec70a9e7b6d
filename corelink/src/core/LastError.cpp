/*
 * Keeps one process-wide last-error record behind a mutex and exports it through OVGetLastError.
 * Callers store a category, a code and a message with SaveLastError, or with SaveLastErrorText,
 * which takes the message from a fixed table by index. Readers take a copy with ReadLastError, so
 * a later save never changes text they already hold. Each save overwrites the whole record.
 */
#include "core/LastError.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "corelink.h"

namespace corelink {
namespace {

const char* const kErrorMessageTable[kErrorMessageCount] = {
    "SDK令牌校验失败",                // 0
    "登陆HTTP请求失败",               // 1
    "获取用户信息HTTP请求失败",       // 2
    "内存申请失败",                   // 3
    "获取服务模块列表HTTP请求失败",   // 4
    "获取服务列表HTTP请求失败",       // 5
    "获取常用服务列表HTTP请求失败",   // 6
    "获取服务详细信息HTTP请求失败",   // 7
    "获取服务使用状态HTTP请求失败",   // 8
    "获取BANNER列表失败",             // 9
    "获取用户测速模式失败",           // 10
    "获取IDC列表HTTP请求失败",        // 11
    "设置默认IDCHTTP请求失败",        // 12
    "验证商户HTTP请求失败",           // 13
    "切换选区模式HTTP请求失败",       // 14
    "连接服务鉴权HTTP请求失败",       // 15
    "测速超时",                       // 16
    "智能选区设置IDC-HTTP请求失败",   // 17
    "本地网络异常",                   // 18
    "连接服务HTTP请求超时",           // 19
    "文件错误",                       // 20
    "服务数据异常",                   // 21
    "加入队列HTTP请求失败",           // 22
    "退出队列HTTP请求失败",           // 23
    "按量消费HTTP请求失败",           // 24
    "确认连接HTTP请求失败",           // 25
    "设置IDC-HTTP请求失败",           // 26
    "多开HTTP请求失败",               // 27
    "多开加入队列HTTP请求失败",       // 28
    "多开退出队列HTTP请求失败",       // 29
    "包时段HTTP请求失败",             // 30
    "包时段切换HTTP请求失败",         // 31
    "模块通信服务启动失败",           // 32
    "排队连接HTTP请求失败",           // 33
    "已经有账户登录中",               // 34
    "获取当前使用信息HTTP请求失败",   // 35
    "设定定时关机时间HTTP请求失败",   // 36
    "获取使用时长HTTP请求失败",       // 37
    "获取使用状态HTTP请求失败",       // 38
    "删除常用服务HTTP请求失败",       // 39
    "重启服务HTTP请求失败",           // 40
    "无法重启",                       // 41
    "注销申请HTTP请求失败",           // 42
    "注销HTTP请求失败",               // 43
    "设置用户信息HTTP请求失败",       // 44
    "sdk登录HTTP请求失败",            // 45
    "sdk检查手机HTTP请求失败",        // 46
    "sdk连接服务HTTP请求失败",        // 47
    "sdk确认连接服务HTTP请求失败",    // 48
    "非法参数",                       // 49
    "测速失败",                       // 50
    "模块通信失败",                   // 51
    "充值HTTP请求失败",               // 52
    "重置服务HTTP请求失败",           // 53
    "检查更新HTTP请求失败",           // 54
    "检查支付状态HTTP请求失败",       // 55
    "sdk开通vip HTTP请求失败",        // 56
    "获取充值挡位HTTP请求失败",       // 57
    "获取用户信息HTTP请求失败",       // 58
    "检查赠送礼物HTTP请求失败",       // 59
    "获取验证码CodeHTTP请求失败",     // 60
    "获取验证码HTTP请求失败",         // 61
    "短信登录HTTP请求失败",           // 62
    "获取用户服务状态HTTP请求失败",   // 63
    "获取用户服务状态数据错误",       // 64
    "修复服务器失败",                 // 65
    "获取默认设置HTTP请求失败",       // 66
    "设置排队辅助HTTP请求失败",       // 67
    "websocket连接失败",              // 68
    "QQ微信登陆HTTP请求失败",         // 69
};

std::mutex g_lastErrorMutex;
LastErrorRecord g_lastError;

}  // namespace

// An index outside the table gives an empty string, never null, so callers can pass the result
// straight on as text.
const char* ErrorMessage(int index) {
    if (index < 0 || index >= kErrorMessageCount) return "";
    return kErrorMessageTable[index];
}

void SaveLastError(int category, int code, std::string_view message) {
    // All three fields are written under one lock, so a reader never sees a category paired with
    // another save's message; assign copies the text, so message need not outlive the call.
    std::lock_guard<std::mutex> lock(g_lastErrorMutex);
    g_lastError.category = category;
    g_lastError.code = code;
    g_lastError.message.assign(message);
}

void SaveLastErrorText(int category, int code, int tableIndex) {
    SaveLastError(category, code, ErrorMessage(tableIndex));
}

// The copy is taken under the lock, so the caller can use it after the lock is released.
LastErrorRecord ReadLastError() {
    std::lock_guard<std::mutex> lock(g_lastErrorMutex);
    return g_lastError;
}

// Puts the record back to kCategoryNone, code 0 and an empty message.
void ResetLastErrorForTesting() { SaveLastError(kCategoryNone, 0, {}); }

}  // namespace corelink

extern "C" CORELINK_API void OVGetLastError(int* category, int* code, char* buffer, int bufferLength) {
    const corelink::LastErrorRecord record = corelink::ReadLastError();
    if (category) *category = record.category;
    if (code) *code = record.code;
    // Each output pointer is optional; a null buffer or a length of zero or less still reports
    // category and code but writes no text.
    if (!buffer || bufferLength <= 0) return;
    // Always leave a terminated text: a message as long as the buffer is cut by one byte.
    // A cut never splits a multi-byte character of the narrow (UTF-8) text.
    const size_t room = static_cast<size_t>(bufferLength) - 1;
    size_t count = std::min(room, record.message.size());
    // Only a shortened message can end inside a character, so the byte at count is checked and
    // continuation bytes step count back. For a message of one ASCII letter and a three-byte
    // character, with a buffer of 3, room is 2 and the byte at index 2 is a continuation byte.
    // count falls to 1, and the buffer gets the letter and the terminator.
    if (count < record.message.size()) {
        while (count > 0 && (static_cast<unsigned char>(record.message[count]) & 0xC0) == 0x80) --count;
    }
    std::memcpy(buffer, record.message.data(), count);
    buffer[count] = '\0';
}
