#pragma once
// The controls of the interface as the window's state remembers them: the action a control performs
// with its argument, the screens and settings sections it shows, and the clickable regions of the
// last built frame.
#include <cstdint>

#include "graphics/geometry.hpp"

namespace qb::ui {

using graphics::Rect;

// What a control does; one byte. 255 (kNoAction) means no control wherever an action is stored.
enum class InterfaceAction : std::uint8_t {
  ShowScreen = 0,
  ShowSettingsSection = 1,
  OpenProfile = 2,
  EditServerAddress = 3,
  SignIn = 4,
  CancelSignIn = 5,
  SignOut = 6,
  PlayOrCloseGame = 7,
  OpenGameConsole = 8,
  CopyGameLog = 9,
  FocusServerAddress = 10,
  SetSkinModel = 11,
  ResetSettings = 12,
  UseDefaultSkin = 13,
  ToggleTrayIcon = 14,
  ToggleHideToTrayAfterLaunch = 15,
  ToggleHideToTrayOnClose = 16,
  ToggleConsoleOnLaunch = 17,
  SelectReleaseChannel = 18,
  OpenGameFolder = 19,
  MoveGameFolder = 20,
  CreateDesktopShortcut = 21,
  ChooseInstallFolder = 22,
  Install = 23,
  CheckLauncherUpdate = 24,
  VerifyGameFiles = 25,
  CollectDiagnosticsReport = 26,
  MemoryLimitSlider = 27,
  Scrollbar = 28,
  MinimizeWindow = 29,
  CloseWindow = 30,
  None = 255,
};

// The screen shown in the main view's content area.
enum class Screen : std::uint8_t { Home = 0, AboutWorld = 1, Profile = 2, Settings = 3, Console = 4 };

enum class SettingsSection : std::uint8_t { Connection = 0, GameAndTray = 1, Files = 2, Maintenance = 3 };

// Only these four actions give their argument a meaning.
constexpr bool action_has_argument(InterfaceAction a) {
  return a == InterfaceAction::ShowScreen || a == InterfaceAction::ShowSettingsSection ||
         a == InterfaceAction::SetSkinModel || a == InterfaceAction::SelectReleaseChannel;
}

// A control: an action and its one-byte argument (0 for actions without one).
struct ControlId {
  InterfaceAction action = InterfaceAction::None;
  std::uint8_t argument = 0;

  static constexpr ControlId none() { return {}; }
  constexpr bool is_none() const { return action == InterfaceAction::None; }
  constexpr bool is(InterfaceAction a) const { return action == a; }
  // Two controls are the same when the actions are equal and, for the actions with an argument, the
  // arguments too.
  constexpr bool same(const ControlId& o) const {
    return action == o.action && (!action_has_argument(action) || argument == o.argument);
  }
  friend constexpr bool operator==(const ControlId&, const ControlId&) = default;
};

// One clickable area of the last built frame, in logical pixels: the control's full rectangle and
// the part of it inside the interface clip when it was recorded (possibly empty).
struct HitRegion {
  Rect rect;
  Rect visible;
  InterfaceAction action = InterfaceAction::None;
  std::uint8_t argument = 0;

  ControlId control() const { return {action, argument}; }
};

}  // namespace qb::ui
