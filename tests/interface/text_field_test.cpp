// The text field: editing, limits and filtering, composition, the stored value and the address rules.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "interface/text_field.hpp"

namespace qb::ui {
namespace {

using namespace std::chrono_literals;

// Repeats whole strings, so n counts copies and not bytes: 250 copies of a Cyrillic letter take
// 500 bytes in UTF-8.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A window with the address field already being edited. The settings screen is built before the
// field takes the focus, and the focus creates the editor that e() reads without a check.
struct Field {
  test::Window w = test::make_window();
  shell::AppState& s() { return w.s(); }
  FieldEditor& e() { return *w.s().editor; }
  Field() {
    w.s().screen = Screen::Settings;
    test::build(w.s());
    focus_text_field(w.s(), false);
  }
  // Fills only the editor and puts the caret at the end. Tests that look at the stored address set
  // the form's value themselves.
  void load(std::string_view text) {
    e().set_text(text);
    e().move_to_end(false);
  }
};

TEST(FieldEditing, KeysTable) {
  using Step = std::function<void(FieldEditor&)>;
  struct Case {
    const char* name;
    std::string text;
    std::vector<Step> steps;
    std::string expect_text;
    // Selections are byte offsets, and equal numbers mean a bare caret.
    std::pair<std::size_t, std::size_t> expect_selection;
  };
  const std::string word2 = "alpha beta";
  const std::string ru = "привет мир";
  const std::string combining = "e\u0301x";  // e + combining acute, x
  // Every case starts with the caret at the end. In the Cyrillic text the first word takes 12
  // bytes and the space one, so the second word begins at 13 of 19. The combined letter takes 3
  // bytes, one for e and two for the accent, so two steps left go from 4 to 3 to 0. Moving right
  // by a word stops at the word's end (5), moving left at its start (6).
  const std::vector<Case> cases = {
      {"backspace", "abc", {[](auto& e) { e.delete_backward(); }}, "ab", {2, 2}},
      {"delete at end does nothing", "abc", {[](auto& e) { e.delete_forward(); }}, "abc", {3, 3}},
      {"left then delete", "abc", {[](auto& e) { e.move_left(false); }, [](auto& e) { e.delete_forward(); }}, "ab", {2, 2}},
      {"word left", word2, {[](auto& e) { e.move_word_left(false); }}, word2, {6, 6}},
      {"word left twice", word2, {[](auto& e) { e.move_word_left(false); }, [](auto& e) { e.move_word_left(false); }},
       word2, {0, 0}},
      {"word right from start", word2, {[](auto& e) { e.move_to_start(false); }, [](auto& e) { e.move_word_right(false); }},
       word2, {5, 5}},
      {"delete word backward", word2, {[](auto& e) { e.delete_word_backward(); }}, "alpha ", {6, 6}},
      {"shift word left selects", word2, {[](auto& e) { e.move_word_left(true); }}, word2, {6, 10}},
      {"select all and type", "abc", {[](auto& e) { e.select_all(); }, [](auto& e) { e.insert_or_replace_selection("x"); }},
       "x", {1, 1}},
      {"left collapses a selection to its start", "abc",
       {[](auto& e) { e.select_all(); }, [](auto& e) { e.move_left(false); }}, "abc", {0, 0}},
      {"cyrillic left is one letter (two bytes)", ru, {[](auto& e) { e.move_left(false); }}, ru, {ru.size() - 2, ru.size() - 2}},
      {"cyrillic word left", ru, {[](auto& e) { e.move_word_left(false); }}, ru, {13, 13}},
      {"cyrillic backspace", ru, {[](auto& e) { e.delete_backward(); }}, "привет ми", {ru.size() - 2, ru.size() - 2}},
      {"left skips a combined letter whole", combining,
       {[](auto& e) { e.move_left(false); }, [](auto& e) { e.move_left(false); }}, combining, {0, 0}},
      {"backspace after a Latin letter with its accent takes both", combining,
       {[](auto& e) { e.move_left(false); }, [](auto& e) { e.delete_backward(); }}, "x", {0, 0}},
      {"delete before a combined letter takes it whole", combining,
       {[](auto& e) { e.move_to_start(false); }, [](auto& e) { e.delete_forward(); }}, "x", {0, 0}},
      {"a range off character boundaries is ignored", ru,
       {[](auto& e) { e.select_byte_range(1, 4); }}, ru, {ru.size(), ru.size()}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh window and editor, so no selection or text carries over.
    Field f;
    f.load(c.text);
    for (const auto& step : c.steps) step(f.e());
    EXPECT_EQ(f.e().text(), c.expect_text) << c.name;
    EXPECT_EQ(f.e().selection(), c.expect_selection) << c.name;
  }
}

TEST(FieldInput, FilterAndLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::pair<std::size_t, std::size_t> selection;  // bytes
    std::string input;
    std::string expect;
  };
  const std::string letters250 = std::string(250, 'a');
  const std::string letters255 = std::string(255, 'a');
  // The limit is 255 characters after the insertion. Replacing 10 of 250 leaves 240 and room for
  // 15 of the 20 typed. Filtering comes before the limit: of five spaces and seven letters the
  // spaces are dropped first, so the five free places go to bcdef.
  const std::vector<Case> cases = {
      {"300 letters into an empty field", "", {0, 0}, std::string(300, 'b'), std::string(255, 'b')},
      {"20 over 10 selected of 250", letters250, {0, 10}, std::string(20, 'b'), std::string(15, 'b') + std::string(240, 'a')},
      {"full field", letters255, {255, 255}, "x", letters255},
      {"spaces, tabs and controls dropped", "", {0, 0}, "127.0.0.1 :\t25565\x01\u00a0\u3000", "127.0.0.1:25565"},
      {"line breaks of a paste", "", {0, 0}, "host\r\n.example\n", "host.example"},
      {"dropped characters do not count", letters250, {250, 250}, "     bcdefgh", "bcdef"},
      {"cyrillic counts characters, not bytes", repeat("ж", 250), {500, 500}, repeat("я", 10), repeat("ж", 250) + repeat("я", 5)},
  };
  for (const Case& c : cases) {
    Field f;
    // The form and the editor are given the same text, because an insertion changes the editor and
    // then stores the result in the form; both are checked below.
    f.s().settings_form.server_address = c.text;
    f.e().set_text(c.text);
    f.e().select_byte_range(c.selection.first, c.selection.second);
    insert_field_text(f.s(), c.input);
    // This case lists only the part that is added, so the 250 letters are put in front. The name
    // is compared as a std::string, since comparing two char pointers would compare addresses.
    const std::string expect = c.name == std::string("dropped characters do not count") ? letters250 + c.expect
                                                                                           : c.expect;
    EXPECT_EQ(f.e().text(), expect) << c.name;
    EXPECT_EQ(f.s().settings_form.server_address, expect) << c.name;
  }
}

TEST(FieldInput, AFullFieldMovesNoDeadlineAndAChangeDoes) {
  Field f;
  f.s().settings_form.server_address = std::string(255, 'a');
  f.e().set_text(f.s().settings_form.server_address);
  f.e().move_to_end(false);
  // Nothing fits, so the text stays the same and no save may be armed.
  insert_field_text(f.s(), "x");
  EXPECT_FALSE(f.s().settings_save_at);
  f.e().delete_backward();
  // Editing the editor directly does not reach the form. This call copies the text over and, as it
  // differs, arms the save 330 ms ahead.
  store_field_value(f.s());
  ASSERT_TRUE(f.s().settings_save_at);
  EXPECT_EQ(*f.s().settings_save_at, f.s().now() + 330ms);
  EXPECT_EQ(f.s().settings_form.server_address.size(), 254u);
}

TEST(FieldInput, NotEditingTakesNothing) {
  auto w = test::make_window();
  // No field has the focus, so the typed text is dropped and the default address stays.
  insert_field_text(w.s(), "abc");
  EXPECT_EQ(w.s().settings_form.server_address, "play.quillbrook.net:25566");
}

TEST(FieldComposition, PreeditCommitAndCancel) {
  Field f;
  f.s().settings_form.server_address = "ab";
  f.e().set_text("ab");
  f.e().select_byte_range(1, 2);  // "b" selected
  // The pre-edit text takes the place of the selected b in the editor. The cursor pair counts
  // bytes inside the pre-edit, so 2 is the end of one Cyrillic letter. The replaced range, bytes 1
  // to 2, is remembered for a later cancel.
  set_field_preedit(f.s(), "к", std::pair<std::size_t, std::size_t>{2, 2});
  EXPECT_EQ(f.e().text(), "aк");
  ASSERT_TRUE(f.s().ime_selection);
  EXPECT_EQ(*f.s().ime_selection, (std::pair<std::size_t, std::size_t>{1, 2}));
  // A longer pre-edit replaces the previous one. The remembered range must still be that of the
  // original text, because the offsets of the pre-edit mean nothing once it is gone.
  set_field_preedit(f.s(), "ки", std::pair<std::size_t, std::size_t>{4, 4});
  EXPECT_EQ(f.e().text(), "aки");
  EXPECT_EQ(*f.s().ime_selection, (std::pair<std::size_t, std::size_t>{1, 2}));  // saved once
  // While composing, an insertion sees no selection; the commit replaces the composition's place.
  insert_field_text(f.s(), "кит");
  EXPECT_FALSE(f.s().ime_selection);
  EXPECT_EQ(f.e().text(), "aкит");
  EXPECT_EQ(f.s().settings_form.server_address, "aкит");

  // Cancelling brings back the stored value and the selection the composition replaced.
  f.e().select_byte_range(0, 1);
  // A pre-edit appears only in the editor, and the form keeps the last stored value. That is what
  // lets the cancel below restore the letter which x replaced.
  set_field_preedit(f.s(), "x", std::nullopt);
  EXPECT_EQ(f.e().text(), "xкит");
  cancel_field_composition(f.s());
  EXPECT_EQ(f.e().text(), "aкит");
  EXPECT_EQ(f.e().selection(), (std::pair<std::size_t, std::size_t>{0, 1}));
  // A pre-edit with a control character cancels as well.
  set_field_preedit(f.s(), "y", std::nullopt);
  // After the first pre-edit the editor is composing again. The control character must end that
  // state and bring back the stored text, not just be filtered out.
  set_field_preedit(f.s(), "y\x07", std::nullopt);
  EXPECT_EQ(f.e().text(), "aкит");
  EXPECT_FALSE(f.e().is_composing());
  // Losing the window's focus cancels a composition but keeps editing.
  set_field_preedit(f.s(), "z", std::nullopt);
  reset_input_state(f.s());
  EXPECT_EQ(f.e().text(), "aкит");
  EXPECT_TRUE(f.s().editing);
}

// Keeps the text in memory. An empty optional means that nothing was ever copied, which a test can
// tell apart from a copied empty string.
class FakeClipboard final : public Clipboard {
 public:
  void set_text(std::string_view t) override { held = std::string(t); }
  std::optional<std::string> text() override { return held; }
  std::optional<std::string> held;
};

TEST(FieldClipboard, CopyCutAndATrimmedPaste) {
  Field f;
  f.s().settings_form.server_address = "alpha.beta";
  f.e().set_text("alpha.beta");
  FakeClipboard clipboard;
  copy_field_selection(f.s(), clipboard);
  EXPECT_FALSE(clipboard.held);  // nothing selected: nothing copied
  f.e().select_byte_range(0, 6);
  copy_field_selection(f.s(), clipboard);
  EXPECT_EQ(clipboard.held, "alpha.");
  // The copy left the selection in place, so the cut takes the same six bytes. It also stores the
  // shortened text in the form.
  cut_field_selection(f.s(), clipboard);
  EXPECT_EQ(f.e().text(), "beta");
  EXPECT_EQ(f.s().settings_form.server_address, "beta");
  // Blanks and line breaks around the text are trimmed and the break in its middle is removed, so
  // the pieces join as play.example.net. With the caret at the start they land in front of beta.
  clipboard.held = "\n  play.\r\nexample.net \t\n";
  f.e().move_to_start(false);
  paste_into_field(f.s(), clipboard);
  EXPECT_EQ(f.e().text(), "play.example.netbeta");
}

TEST(FieldFocus, SelectAllClickAndShiftClick) {
  Field f;
  // The field is already being edited after the setup, so editing ends first and the select-all
  // focus starts afresh.
  commit_text_field(f.s());
  focus_text_field(f.s(), true);
  EXPECT_EQ(f.e().selection(), (std::pair<std::size_t, std::size_t>{0, f.e().text().size()}));
  commit_text_field(f.s());
  // The build refreshes the rectangle of the field's text, from which the pointer positions below
  // are taken.
  test::build(f.s());
  const Rect text = f.s().field_text_rect;
  test::point_at(f.s(), text.x0 + 1, text.y0 + 10);
  // Editing had ended, so the click has to begin it as well as place the caret. One pixel from the
  // left edge lies in the first half of the first letter, hence offset 0.
  place_caret_by_pointer(f.s(), false);
  EXPECT_EQ(f.e().selection(), (std::pair<std::size_t, std::size_t>{0, 0}));
  test::point_at(f.s(), text.x1 - 2, text.y0 + 10);
  // With the second argument true, the caret moves while the other end stays at 0, so the
  // selection grows from the earlier click to the end of the text.
  place_caret_by_pointer(f.s(), true);
  EXPECT_EQ(f.e().selection(), (std::pair<std::size_t, std::size_t>{0, f.e().text().size()}));
}

TEST(FieldCommit, SavesAtOnceOnlyWithAPendingChange) {
  Field f;
  int before = test::commit_calls;
  // Focusing alone changes nothing, so leaving the field must not cause a save.
  commit_text_field(f.s());
  EXPECT_EQ(test::commit_calls, before);
  EXPECT_FALSE(f.s().editing);
  focus_text_field(f.s(), false);
  insert_field_text(f.s(), "x");
  before = test::commit_calls;
  // The insertion had armed a delayed save. Leaving the field carries it out at once, without the
  // 330 ms wait, and clears the focused control.
  commit_text_field(f.s());
  EXPECT_EQ(test::commit_calls, before + 1);
  EXPECT_EQ(f.s().focused_control, ControlId::none());
  EXPECT_EQ(f.s().applied_settings.server_address, "xplay.quillbrook.net:25566");  // the caret was at the start
}

TEST(FieldScroll, CaretStaysInsideAndScrollsBack) {
  Field f;
  f.s().settings_form.server_address.clear();
  f.e().set_text("");
  // 200 wide letters stay below the limit of 255 yet are wider than the field, which forces it to
  // scroll.
  insert_field_text(f.s(), std::string(200, 'w'));
  test::build(f.s());
  const double width = f.s().field_text_rect.width();
  EXPECT_GT(f.s().field_text_scroll, 0);
  const Rect caret = f.e().caret_rect(1.5);
  // The caret's rectangle is measured in the whole text, so the scroll is subtracted to get its
  // place in the visible field.
  EXPECT_LE(caret.x1 - f.s().field_text_scroll, width + 1e-9);
  f.e().select_all();
  f.e().delete_backward();
  insert_field_text(f.s(), "a");
  test::build(f.s());
  // Once the text fits again the scroll must return to 0, or the short text would stay hidden to
  // the left.
  EXPECT_EQ(f.s().field_text_scroll, 0);
}

TEST(ServerAddress, Rules) {
  const std::string long_label = std::string(63, 'a');
  // Outer blanks are trimmed, no-break and ideographic spaces included, but one inside is refused.
  // A plain ASCII address is not looked at further, so even port 99999 passes. A host with other
  // letters is converted to its ASCII form, and then its port must be a number from 1 to 65535:
  // +25565 and 025565 both become 25565, while 0, 65536 and a bare colon are refused.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  play.example.net:25565 ", "play.example.net:25565"},
      {"play.example.net:99999", "play.example.net:99999"},  // ASCII passes unchanged
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"play example.net", std::nullopt},
      {"\u3000play.example.net\u00a0", "play.example.net"},
      {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
      {"Пример.РФ:+25565", "xn--e1afmkfd.xn--p1ai:25565"},
      {"пример.рф:025565", "xn--e1afmkfd.xn--p1ai:25565"},
      {"пример.рф:0", std::nullopt},
      {"пример.рф:65536", std::nullopt},
      {"пример.рф:+", std::nullopt},
      {"пример.рф:-25565", std::nullopt},
      {"пример.рф:", std::nullopt},
      {"пример.рф:25a", std::nullopt},
      {"при_мер.рф", std::nullopt},     // STD3: no underscore
      {"-пример.рф", std::nullopt},     // hyphen checks
      {"пример..рф", std::nullopt},     // empty label
      {"ж" + long_label + ".рф", std::nullopt},  // a label longer than 63 after conversion
      {"bücher.example", "xn--bcher-kva.example"},
      {"faß.de", "xn--fa-hia.de"},  // nontransitional
  };
  for (const auto& [input, expect] : cases) {
    EXPECT_EQ(normalize_server_address(input), expect) << input;
  }
  // A result of 255 bytes passes, 256 do not (the port makes a valid host that long).
  const auto host_of_ascii_length = [](std::size_t target) {
    std::string host = "ж";
    std::size_t length = normalize_server_address(host)->size();
    while (length < target) {
      std::size_t n = std::min<std::size_t>(63, target - length - 1);
      // With 65 bytes to go, a label of 63 and its dot would leave one byte, enough for a dot but
      // no letter, and an empty label is invalid. Taking 62 leaves two bytes, a dot and one
      // letter.
      if (target - length - 1 - n == 1) --n;  // never leave a single byte for the next label
      host += "." + std::string(n, 'a');
      length += n + 1;
    }
    return host;
  };
  // The port with its colon adds six bytes: 249 + 6 = 255 passes and 250 + 6 = 256 is refused. The
  // assertion on the bare host shows that the total length is the cause, not the host.
  for (std::size_t host_length : {249u, 250u}) {
    const std::string host = host_of_ascii_length(host_length);
    ASSERT_EQ(normalize_server_address(host)->size(), host_length);
    const auto with_port = normalize_server_address(host + ":12345");
    EXPECT_EQ(with_port.has_value(), host_length == 249) << host_length;
  }
}

}  // namespace
}  // namespace qb::ui
