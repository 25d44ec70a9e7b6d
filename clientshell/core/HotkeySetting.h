// The one-key hide's combination as the user chose it: Windows hot-key modifier bits (Alt 1,
// Ctrl 2, Shift 4) and a virtual-key code, kept in the cache folder's "hotkeyconf" as the
// modifier digit followed by the key's decimal code ("268" is Ctrl+D, "00" none).
#pragma once

#include <QString>
#include <map>

struct HotkeySetting {
    int modifiers = 0;  // 0: no hot key
    int key = 0;
    bool operator==(const HotkeySetting& other) const { return modifiers == other.modifiers && key == other.key; }
};

// Ctrl+D, what a fresh profile gets.
inline constexpr HotkeySetting kDefaultHotkey{2, 68};

// The 69 keys a hot key may use, by virtual-key code: letters, digits, keypad digits
// ("Num0"...), F1 to F12 and eleven punctuation keys named by their unshifted character.
const std::map<int, QString>& hotkeyKeyNames();

// "Ctrl+Alt+Shift+" (the bits held, in that order) and the key's name; "空" alone when there is
// no hot key or the key has no name.
QString hotkeyText(const HotkeySetting& setting);

// The file at `path`. A missing file is created holding "2068" and gives Ctrl+D; a file that
// does not hold a digit followed by one to three digits reads as no hot key.
HotkeySetting readHotkeyFile(const QString& path);
// Replaces the file's text; false when it could not be written.
bool writeHotkeyFile(const QString& path, const HotkeySetting& setting);
// "hotkeyconf" in the cache folder.
QString hotkeyFilePath();

// The virtual-key code of a Qt key as a US keyboard makes it, shifted symbols included ("~" is
// the "`" key), keypad digits told apart by `keypad`; 0 for a key no hot key may use.
int virtualKeyOfQtKey(int qtKey, bool keypad);
