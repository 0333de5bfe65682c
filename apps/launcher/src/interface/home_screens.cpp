// The home, about-the-world and console screens, and the measure of the log's height.
#include <algorithm>
#include <cmath>

#include "graphics/icons.hpp"
#include "graphics/text.hpp"
#include "interface/model.hpp"
#include "interface/palette.hpp"
#include "interface/screens.hpp"
#include "app_state/app_state.hpp"
#include "util/utf8.hpp"

namespace qb::ui {

using namespace palette;
using graphics::IconKind;
using shell::AppState;

namespace {

constexpr std::uint8_t icon(IconKind k) { return static_cast<std::uint8_t>(k); }

// One column is taken per 8 units of width after 46 are set aside: w = 846 gives 100 columns. The
// floor of 40 is applied while the value is still a double, so a narrow or negative width never
// reaches the unsigned cast. Measuring and drawing both call this, which keeps their row counts
// equal.
std::size_t log_columns(double w) { return static_cast<std::size_t>(std::max(40.0, std::floor((w - 46) * 0.125))); }

// Calls row(text) for every row of the log: lines split at "\n" (a "\r" before it and a final line
// break are not content), each cut into rows of `columns` characters; an empty line is one row.
template <class Row>
void for_each_row(std::string_view log, std::size_t columns, Row&& row) {
  if (log.empty()) return;
  // Just one trailing break is dropped, so "a\n\n" yields "a" and an empty row. A log holding only
  // "\n" becomes empty here yet still passes once through the loop and yields one empty row.
  if (log.back() == '\n') log.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = log.find('\n', start);
    std::string_view line = log.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      row(line);
    } else {
      std::size_t pos = 0;
      while (pos < line.size()) {
        const std::size_t row_start = pos;
        // Counts code points rather than bytes, so a multi-byte character is not split between
        // rows. At 40 columns a line of 100 characters gives rows of 40, 40 and 20, and one of 80
        // gives exactly two. The outer loop ends only because pos advances, so columns must not be
        // 0.
        for (std::size_t n = 0; n < columns && pos < line.size(); ++n) next_code_point(line, pos);
        row(line.substr(row_start, pos - row_start));
      }
    }
    // Tested after the row call, so a last line without a break is still delivered.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

// Walks the same rows as build_console_screen without drawing them. The 18 must match the baseline
// step there, or the measured height drifts from the drawn log; 10 rows give 228, and an empty log
// gives 48 with 0 rows.
LogMeasure measure_log_height(std::string_view log, double w) {
  std::size_t rows = 0;
  for_each_row(log, log_columns(w), [&](std::string_view) { ++rows; });
  return LogMeasure{static_cast<double>(rows) * 18 + 48, rows};
}

void build_home_screen(AppState& state, double x, double y, double w) {
  auto canvas = state.canvas();
  graphics::draw_text(canvas, "Политический сервер Minecraft", static_cast<float>(x + 1), static_cast<float>(y + 42), 15,
                      kAccent);
  // The title follows the width between two limits: w = 800 gives 75.2, below about 660 it stays
  // at 62, and above about 1085 at 102.
  const float title = static_cast<float>(std::min(102.0, std::max(62.0, 0.094 * w)));
  graphics::draw_text(canvas, "Quillbrook", static_cast<float>(x - 4), static_cast<float>(y + 133), title, kText);
  graphics::draw_text(canvas, "Стройте государства.", static_cast<float>(x), static_cast<float>(y + 184), 24, kText);
  graphics::draw_text(canvas, "Торгуйте и заключайте союзы.", static_cast<float>(x), static_cast<float>(y + 216), 24, kText);
  // Without a signed-in player the label is empty, and draw_button then centres the icon in the
  // unchanged rectangle.
  draw_button(state, Rect{x, y + 251, x + 205, y + 296}, InterfaceAction::OpenProfile, 0,
              state.signed_in_player ? std::string_view(*state.signed_in_player) : std::string_view(),
              icon(IconKind::Person), false);
  draw_button(state, Rect{x + 218, y + 251, x + 410, y + 296}, InterfaceAction::EditServerAddress, 0, "Подключение",
              icon(IconKind::Server), false);
}

void build_about_screen(AppState& state, double x, double y, double w) {
  struct Card {
    IconKind icon;
    const char* title;
    const char* text;
  };
  static constexpr Card kCards[] = {
      {IconKind::Globe, "Государства", "Объединяйтесь с другими игроками и развивайте свои поселения."},
      {IconKind::Server, "Экономика", "Узнайте баланс через /money. Отправляйте средства игрокам через /pay."},
      {IconKind::Person, "Дипломатия", "Договаривайтесь с соседями об обмене, границах и совместных проектах."}};
  auto canvas = state.canvas();
  graphics::draw_text(canvas, "О мире", static_cast<float>(x), static_cast<float>(y + 43), 37, kText);
  const double inner = std::min(w, 930.0);
  // Three cards and two gaps of 12 fill the inner width: 930 gives cards of 302. Below an inner
  // width of 534 the cards stay at 170 and the row no longer shrinks.
  const double cw = std::max(170.0, (inner - 24) / 3);
  for (int i = 0; i < 3; ++i) {
    const double left = x + i * (cw + 12);
    graphics::draw_icon(canvas, kCards[i].icon, left + 25, y + 105, kAccent);
    graphics::draw_text(canvas, kCards[i].title, static_cast<float>(left + 16), static_cast<float>(y + 141), 18, kText);
    graphics::draw_clipped_text(canvas, kCards[i].text, Rect{left + 16, y + 155, left + cw - 16, y + 245}, 14,
                                kSecondary);
  }
  graphics::draw_text(canvas, "Адрес подключения", static_cast<float>(x + 22), static_cast<float>(y + 314), 19, kText);
  graphics::draw_clipped_text(canvas, state.applied_settings.server_address,
                              Rect{x + 22, y + 326, x + inner - 22, y + 366}, 14, kSecondary);
  draw_button(state, Rect{x + 22, y + 370, x + 196, y + 416}, InterfaceAction::EditServerAddress, 0, "Изменить адрес",
              icon(IconKind::Arrow), false);
}

void build_console_screen(AppState& state, double x, double y, double w) {
  auto canvas = state.canvas();
  if (state.log_text.empty()) {
    graphics::draw_text(canvas, "Журнал появится после запуска игры.", static_cast<float>(x), static_cast<float>(y + 16),
                        14, kSecondary);
    return;
  }
  // Rows are tested by baseline, so the margin of 20 on both sides keeps those that are only
  // partly inside the clip rectangle.
  const double top = state.clip_rect.y0 - 20;
  const double bottom = state.clip_rect.y1 + 20;
  double baseline = y + 16;
  for_each_row(state.log_text, log_columns(w), [&](std::string_view row) {
    if (baseline >= top && baseline <= bottom && !row.empty()) {
      graphics::draw_text(canvas, row, static_cast<float>(x), static_cast<float>(baseline), 12, kSecondary);
    }
    // Advances for skipped and empty rows too, so row n, counted from 0, always sits at y + 16 +
    // 18n whatever part of the log is in view.
    baseline += 18;
  });
}

}  // namespace qb::ui
