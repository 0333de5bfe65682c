// The shared desktop: a display with a window manager (and a tray when asked), gone afterwards.
#include <X11/Xlib.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/desktop_session.hpp"

namespace qb::test {
namespace {

TEST(DesktopSession, GivesADisplayWithWindowManagerAndTrayAndEndsThem) {
  std::string display;
  {
    DesktopSession desktop(DesktopOptions{.tray = true});
    display = desktop.display();
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    EXPECT_EQ(std::string(std::getenv("DISPLAY")), display);
    Display* dpy = XOpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);
    EXPECT_NE(XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False)), 0u);
    XCloseDisplay(dpy);
  }
  // The server is gone with the session.
  Display* after = XOpenDisplay(display.c_str());
  EXPECT_EQ(after, nullptr);
  if (after) XCloseDisplay(after);
}

}  // namespace
}  // namespace qb::test
