#pragma once
// The events of the launcher's window as the event handler receives them, whatever window system
// reports them: input, size and state changes, redraws, the input method and the clipboard's answer.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qb::shell {

namespace wev {
struct Resized {};  // size, minimised or maximised state may have changed
struct CloseRequested {};
struct Focused { bool focused = false; };
struct Key {
  bool pressed = false;
  bool repeat = false;
  std::uint32_t keyval = 0;        // key symbol (X11 keysym values)
  std::uint16_t keycode = 0;       // hardware key code: the physical key
  std::uint32_t modifier_state = 0;
  std::string text;                // the key's text (Unicode of the key symbol), empty for none
};
struct Modifiers { bool shift = false; bool command = false; bool alt = false; };
struct PointerMoved { double x = 0; double y = 0; };  // physical client pixels
struct PointerLeft {};
struct Wheel { double dy = 0; bool pixels = false; };
struct Button { bool pressed = false; unsigned button = 0; };
struct ScaleChanged {};
struct Occluded { bool occluded = false; };
struct RedrawRequested {};
struct ImePreedit { std::string text; std::optional<std::pair<std::size_t, std::size_t>> cursor; };
struct ImeCommit { std::string text; };
struct ImeDisabled {};
// The clipboard's answer to the request `id`: its text (at most 4096 UTF-16 units, up to a NUL), or
// none when it holds no text.
struct ClipboardText { std::uint64_t id = 0; std::optional<std::string> text; };
}  // namespace wev

using WindowEvent = std::variant<wev::Resized, wev::CloseRequested, wev::Focused, wev::Key, wev::Modifiers,
                                 wev::PointerMoved, wev::PointerLeft, wev::Wheel, wev::Button, wev::ScaleChanged,
                                 wev::Occluded, wev::RedrawRequested, wev::ImePreedit, wev::ImeCommit, wev::ImeDisabled,
                                 wev::ClipboardText>;

// Keys and input-method text: what a paste waiting for the clipboard holds back, so that it follows
// the pasted text in the order it was typed.
inline bool is_typing(const WindowEvent& event) {
  return std::holds_alternative<wev::Key>(event) || std::holds_alternative<wev::Modifiers>(event) ||
         std::holds_alternative<wev::ImePreedit>(event) || std::holds_alternative<wev::ImeCommit>(event) ||
         std::holds_alternative<wev::ImeDisabled>(event);
}

}  // namespace qb::shell
