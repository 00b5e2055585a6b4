/*
 * Holds the window's one table of key bindings and reads it four ways: the binding a key press
 * triggers, the text of a command's key for the menus, the help lines, and the byte a plain key
 * press sends to the console. Order in the table counts, since each lookup takes the first entry
 * that matches.
 */
#include "KeyTable.h"

#include "ControlIds.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <algorithm>
#include <iterator>

namespace kestrel {

namespace {

const KeyBinding keyTable[] = {
    {QKeyCombination(Qt::Key_F3), CommandAuto, "Run an auto file"},
    {Qt::SHIFT | Qt::Key_F3, CommandAutoAgain, "Run the last auto file again"},
    {QKeyCombination(Qt::Key_F4), CommandDownloadData, "Download a data file to an address"},
    {QKeyCombination(Qt::Key_F5), CommandDownloadExecutable,
     "Download an executable (PS-X EXE or A-OUT)"},
    {QKeyCombination(Qt::Key_F6), CommandMemoryView, "Look at the console's memory"},
    {QKeyCombination(Qt::Key_F12), CommandPortSettings, "Port settings"},
    {Qt::CTRL | Qt::Key_F, CommandFont, "Terminal font"},
    {Qt::SHIFT | Qt::Key_Insert, CommandPaste, "Paste the clipboard's text to the console"},
    {Qt::CTRL | Qt::ALT | Qt::Key_D, CommandHelp},
    // The Stop button's mnemonic ("&Stop") presses it; the entry is here so
    // the help names it beside the other keys.
    {Qt::ALT | Qt::Key_S, StopButtonId, "Stop the running transfer"},
    // Alt+F4 first: the Exit item shows it.
    {Qt::ALT | Qt::Key_F4, CommandExit},
    {QKeyCombination(Qt::Key_Escape), CommandExit, "Quit"},
    {Qt::CTRL | Qt::Key_Pause, CommandExit},
    {QKeyCombination(Qt::Key_Cancel), CommandExit, nullptr, true},
};

// Only these modifiers decide a match; any other flag, such as the keypad's, is dropped first, so
// F3 with the keypad flag still finds F3.
constexpr Qt::KeyboardModifiers BindingModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

const KeyBinding* keyTableBegin() {
    return std::begin(keyTable);
}
const KeyBinding* keyTableEnd() {
    return std::end(keyTable);
}

const KeyBinding* findBinding(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & BindingModifiers;
    // Without anyModifiers the modifiers must be exactly the entry's: Shift+F3 matches the
    // Shift+F3 entry, not the F3 one, which wants none.
    for (const KeyBinding& binding : keyTable)
        if (binding.keys.key() == event.key() &&
            (binding.anyModifiers || binding.keys.keyboardModifiers() == modifiers))
            return &binding;
    return nullptr;
}

QString keyText(QKeyCombination keys) {
    QString text = QKeySequence(keys).toString(QKeySequence::PortableText);
    // The window's texts spell Insert out, where Qt shortens it.
    if (keys.key() == Qt::Key_Insert) {
        // PortableText gives "Shift+Ins"; dropping its last three letters and adding the word
        // gives "Shift+Insert".
        text.chop(QStringLiteral("Ins").size());
        text += QStringLiteral("Insert");
    }
    return text;
}

QString shortcutText(int command) {
    const auto binding =
        std::find_if(std::begin(keyTable), std::end(keyTable),
                     [command](const KeyBinding& b) { return b.command == command; });
    // The first entry for the command wins, so Exit shows Alt+F4, not Escape; a command with no
    // entry gets an empty string.
    return binding == std::end(keyTable) ? QString() : keyText(binding->keys);
}

QString keyHelpLines() {
    QString lines;
    // Entries without help text, such as Ctrl+Alt+D, stay out of the list.
    for (const KeyBinding& binding : keyTable)
        if (binding.help)
            lines += keyText(binding.keys) + u'\t' + QString::fromUtf8(binding.help) + u'\n';
    return lines;
}

std::optional<char> typedByte(const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods = event.modifiers();
    const int key = event.key();
    if (mods & (Qt::AltModifier | Qt::MetaModifier)) return std::nullopt;
    if (mods & Qt::ControlModifier) {
        // Ctrl+A gives 1 and Ctrl+Z 26, the ASCII control codes.
        if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<char>(key - Qt::Key_A + 1);
        if (key >= Qt::Key_BracketLeft && key <= Qt::Key_BracketRight)
            return static_cast<char>(key - Qt::Key_BracketLeft + 27); // ESC, FS, GS
        return std::nullopt;
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return '\r';
    case Qt::Key_Backspace:
        return '\b';
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return std::nullopt;
    default:
        break;
    }
    const QString text = event.text();
    if (text.size() != 1) return std::nullopt;
    const char16_t code = text.front().unicode();
    // Only a single printable Latin-1 character is sent: codes below 0x20, DEL and anything above
    // 0xff give nothing, so é (0xe9) goes as one byte but € does not.
    if (code < 0x20 || code == 0x7f || code > 0xff) return std::nullopt;
    return static_cast<char>(code);
}

} // namespace kestrel
