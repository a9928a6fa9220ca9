/*
 * Holds the layout of the whole window as compile-time data, along with the rules that read it.
 * The hand-written rows and the generated card and book rows are joined into `kTable`, which
 * control_table hands out and find_control searches. From a row, control_class derives the Windows
 * class and styles, and shown_on_page decides its visibility on a page from the row's page and the
 * session state. Control ids tie the parts together: special cases here are picked by id, so
 * changing an id in the table means changing it in those lists too.
 */
#include "window/page_table.h"

#include <algorithm>
#include <array>

namespace qb::window {
namespace {

using K = ControlKind;
// Short names keep each table row on one line; they are used only to build the rows.
constexpr FontKind N = FontKind::normal, B = FontKind::bold, T = FontKind::title, R = FontKind::brand,
                   C = FontKind::code, S = FontKind::small;
constexpr K L = K::label, Bt = K::button, E = K::edit, D = K::drop_down, Ck = K::check_box, V = K::list_view,
            Sb = K::scroll_bar;

// Takes the fields in reading order, page and id first, and puts them into the member order of
// ControlSpec, which starts with the rectangle.
constexpr ControlSpec row(std::uint8_t page, std::uint32_t id, K kind, FontKind font, Rect rect,
                          std::string_view caption = {}) {
  return {rect, caption, font, id, page, kind};
}

// A favourite card (slot 0 or 1) of the operator home.
constexpr std::array<ControlSpec, 6> card(std::uint32_t s) {
  const std::int32_t dx = 347 * static_cast<std::int32_t>(s);
  // Each slot owns ten ids, and the last digit gives the role. Slot 1 has base 310, so its star is
  // 312 and its connect button 313, with every x moved right by 347.
  const std::uint32_t base = 300 + 10 * s;
  return {row(2, base, L, B, {45 + dx, 300, 264, 23}), row(2, base + 1, L, S, {45 + dx, 329, 294, 20}),
          row(2, base + 2, Bt, B, {322 + dx, 299, 32, 25}, "★"),
          row(2, base + 3, Bt, S, {45 + dx, 362, 92, 29}, "바로 연결"),
          row(2, base + 4, Bt, S, {143 + dx, 362, 118, 29}, "별칭·메모 수정"),
          row(2, base + 5, Bt, S, {267 + dx, 362, 87, 29}, "이력")};
}

// An address-book row (slot 2 to 6), 48 pixels below the one before.
constexpr std::array<ControlSpec, 2> book_row(std::uint32_t r) {
  // The slot number itself is multiplied, and slots start at 2, so the first star sits at 80 + 96
  // = 176 and the last, slot 6, at 80 + 288 = 368. That keeps the rows beside scroll bar 238,
  // which spans 173 to 408.
  const std::int32_t dy = 48 * static_cast<std::int32_t>(r);
  // The ids continue the numbering of the cards: slot 2 gives 322 and 323, slot 6 gives 362 and
  // 363. The last digits 2 and 3 mean star and connect, as on a card.
  const std::uint32_t base = 300 + 10 * r;
  return {row(3, base + 2, Bt, B, {33, 80 + dy, 33, 33}, "☆"), row(3, base + 3, Bt, N, {72, 76 + dy, 263, 41})};
}

// Row order is creation order, which in Windows also sets the default tab order. The array size
// must match the rows: too many do not compile, but too few leave blank rows with id 0 on page 0.
// Page 255 is kEveryPage, while id 255 is an ordinary button. Rectangles may overlap where the
// controls are not shown together, as with 250 (no session) and 254 (session), or 121 and 202,
// which share one place.
constexpr std::array<ControlSpec, 92> kFixedRows = {{
    row(8, 220, L, B, {42, 111, 650, 28}, "관리자가 등록한 이메일과 비밀번호를 입력하세요."),
    row(8, 221, L, S, {43, 145, 660, 24}),
    row(8, 222, L, B, {42, 183, 440, 20}, "등록 이메일"),
    row(8, 223, E, N, {42, 205, 450, 32}),
    row(8, 224, L, B, {42, 251, 440, 20}, "상담원 비밀번호"),
    row(8, 225, E, N, {42, 273, 450, 32}),
    row(8, 226, Bt, B, {42, 324, 180, 38}, "로그인"),
    row(8, 227, Bt, N, {234, 324, 108, 38}, "취소"),

    row(255, 100, L, R, {14, 12, 142, 42}, "Quillbeam"),
    row(255, 101, L, S, {21, 73, 134, 22}, "내 PC"),
    row(255, 250, Bt, B, {10, 98, 148, 38}, "지원받기"),
    row(255, 158, Bt, N, {10, 141, 148, 38}, "접속 설정"),
    row(255, 252, L, S, {21, 203, 134, 20}, "상담원"),
    row(255, 251, Bt, B, {10, 227, 148, 38}, "지원하기"),
    row(255, 157, Bt, N, {10, 269, 148, 38}, "최근 · 즐겨찾기"),
    row(255, 185, Bt, N, {10, 311, 148, 38}, "상담 이력"),
    row(255, 228, L, B, {19, 371, 140, 22}),
    row(255, 116, L, S, {19, 397, 140, 20}),
    row(255, 121, Bt, B, {10, 424, 148, 38}, "상담원 로그인"),
    row(255, 202, Bt, N, {10, 424, 148, 38}, "로그아웃"),
    row(255, 254, Bt, B, {10, 102, 148, 38}, "현재 상담"),
    row(255, 255, Bt, N, {10, 146, 148, 38}, "파일 전송"),
    row(255, 188, Bt, N, {10, 190, 148, 38}, "연결 진단"),
    row(255, 106, Bt, N, {10, 325, 148, 38}, "새 상담 창"),
    row(255, 142, Bt, B, {12, 418, 144, 40}, "지원 종료"),
    row(255, 253, L, T, {32, 20, 340, 34}),
    row(255, 102, L, B, {380, 24, 341, 28}),

    row(0, 256, L, B, {40, 102, 655, 28}),
    row(0, 110, L, T, {63, 165, 610, 32}, "이 PC로 지원받기"),
    row(0, 114, L, N, {64, 206, 604, 40}, "접속 대기를 시작하면 내 접속 코드를 확인할 수 있습니다."),
    row(0, 120, Bt, B, {64, 255, 205, 43}, "접속 대기 시작"),
    row(0, 112, L, B, {41, 352, 660, 24}, "요청이 오면 상담원 이름을 확인하세요"),
    row(0, 113, L, N, {41, 381, 660, 34}, "한 번 허용하면 화면과 파일을 공유하고 상담원이 마우스와 키보드를 조작합니다."),
    row(0, 216, L, S, {290, 263, 395, 28}),

    row(2, 111, Bt, B, {33, 79, 339, 33}, "8자리 코드"),
    row(2, 259, Bt, B, {375, 79, 339, 33}, "고정 PC ID"),
    row(2, 271, Bt, S, {215, 252, 294, 32}),
    row(2, 122, E, B, {33, 122, 486, 34}),
    row(2, 268, L, S, {33, 161, 660, 21}),
    row(2, 173, L, N, {33, 195, 156, 24}, "접속 비밀번호 (선택)"),
    row(2, 156, E, N, {195, 190, 332, 31}),
    row(2, 179, Ck, N, {548, 191, 154, 28}, "비밀번호 저장"),
    row(2, 123, Bt, B, {530, 120, 184, 38}, "고객 PC에 연결"),

    row(1, 130, L, B, {34, 94, 316, 25}, "내 접속 코드"),
    row(1, 131, L, C, {34, 128, 330, 49}, "----  ----"),
    row(1, 132, Bt, N, {34, 186, 96, 34}, "코드 복사"),
    row(1, 171, Bt, N, {244, 186, 106, 34}, "PC ID 복사"),
    row(1, 281, Bt, N, {138, 186, 98, 34}, "재발급"),
    row(1, 143, L, B, {34, 252, 302, 22}, "참가자"),
    row(1, 133, D, N, {34, 283, 306, 151}),
    row(1, 180, Bt, B, {34, 337, 131, 37}, "일시정지"),
    row(1, 269, Bt, N, {172, 337, 168, 37}, "클립보드 끄기"),
    row(1, 134, L, B, {375, 94, 348, 27}, "상담 안내"),
    row(1, 135, L, N, {375, 127, 341, 48}),
    row(1, 136, Bt, B, {375, 181, 178, 37}, "제어 허용"),
    row(1, 137, Bt, N, {564, 181, 150, 37}, "요청 거절"),
    row(1, 258, L, N, {375, 249, 332, 105}),
    row(1, 257, L, N, {34, 251, 305, 136}),
    row(1, 144, L, B, {375, 240, 345, 22}, "파일 전송"),
    row(1, 138, L, S, {375, 267, 344, 39}),
    row(1, 139, Bt, N, {375, 311, 164, 33}, "파일 보내기"),
    row(1, 203, Bt, N, {550, 311, 164, 33}, "폴더 보내기"),
    row(1, 140, Bt, N, {375, 352, 80, 33}, "받기"),
    row(1, 204, Bt, S, {463, 352, 140, 33}, "실패 항목 재전송"),
    row(1, 141, Bt, N, {610, 352, 104, 33}, "거절 / 취소"),

    row(7, 205, L, B, {42, 111, 659, 30}),
    row(7, 206, E, N, {42, 150, 661, 157}),
    row(7, 207, Bt, B, {42, 320, 240, 36}, "모두 받기 · 저장 폴더 선택"),
    row(7, 208, Bt, N, {581, 320, 122, 36}, "돌아가기"),

    row(5, 191, L, T, {42, 104, 660, 32}, "이 상담원 PC의 접속 이력"),
    row(5, 186, V, N, {42, 147, 664, 139}),
    row(5, 198, L, S, {43, 291, 663, 31}),
    row(5, 270, Bt, N, {43, 331, 147, 34}, "상세 기록"),
    row(5, 187, Bt, N, {604, 422, 124, 31}, "돌아가기"),

    row(6, 196, L, B, {42, 113, 655, 27}, "현재 연결 상태"),
    row(6, 192, L, B, {43, 151, 655, 27}),
    row(6, 197, L, S, {43, 191, 655, 20}, "최근 30초 기록"),
    row(6, 193, E, N, {42, 214, 664, 90}),
    row(6, 194, Bt, B, {42, 320, 151, 36}, "진단 정보 복사"),
    row(6, 195, Bt, N, {205, 320, 161, 36}, "상담으로 돌아가기"),

    row(4, 176, L, T, {42, 110, 665, 31}, "이 PC의 비밀번호 접속"),
    row(4, 172, L, N, {42, 149, 665, 23}),
    row(4, 165, L, B, {42, 177, 650, 23}),
    row(4, 177, L, S, {42, 216, 314, 20}, "새 비밀번호 (12자 이상)"),
    row(4, 166, E, N, {42, 241, 312, 30}),
    row(4, 178, L, S, {378, 216, 314, 20}, "비밀번호 확인"),
    row(4, 167, E, N, {377, 241, 328, 30}),
    row(4, 168, Bt, B, {42, 308, 170, 40}, "저장하고 접속 대기"),
    row(4, 169, Bt, N, {223, 308, 160, 40}, "비밀번호 접속 끄기"),
    row(4, 170, Bt, N, {395, 308, 105, 40}, "돌아가기"),

    row(255, 103, L, N, {28, 425, 534, 46}),
    row(255, 105, Bt, S, {585, 430, 135, 31}, "오픈소스 고지"),
}};

// Only the fixed controls of the address book and the contact editor are listed; the cards and
// list rows that belong among them come from card() and book_row(). Label 236 lies where the cards
// are placed, and label 237 where the list rows are.
constexpr std::array<ControlSpec, 30> kBookRows = {{
    row(2, 234, L, B, {34, 259, 183, 25}, "즐겨찾기"),
    row(2, 232, Bt, B, {518, 254, 36, 28}, "〈"),
    row(2, 233, Bt, B, {560, 254, 36, 28}, "〉"),
    row(2, 160, Bt, S, {607, 254, 106, 28}, "전체 보기"),
    row(2, 236, L, N, {38, 316, 660, 34}, "최근 접속 목록에서 별을 누르면 여기에 표시됩니다."),

    row(3, 242, L, B, {32, 95, 40, 26}, "검색"),
    row(3, 181, E, N, {77, 89, 440, 33}),
    row(3, 231, Bt, N, {531, 89, 183, 33}, "즐겨찾기만 보기"),
    row(3, 235, L, B, {34, 142, 313, 23}),
    row(3, 237, L, N, {34, 202, 304, 64}),
    row(3, 238, Sb, N, {342, 173, 16, 235}),
    row(3, 174, L, T, {394, 156, 301, 29}),
    row(3, 261, L, S, {395, 193, 302, 21}),
    row(3, 260, L, N, {395, 219, 300, 48}),
    row(3, 267, L, S, {395, 271, 306, 21}),
    row(3, 262, L, B, {395, 296, 306, 22}),
    row(3, 263, Bt, B, {395, 326, 175, 36}, "이 PC에 연결"),
    row(3, 264, Bt, S, {577, 326, 121, 36}, "접속 정보 입력"),
    row(3, 265, Bt, S, {395, 370, 175, 29}, "별칭·메모 수정"),
    row(3, 266, Bt, S, {577, 370, 121, 29}, "이력"),
    row(3, 164, Bt, B, {593, 427, 120, 34}, "돌아가기"),

    row(9, 241, L, T, {42, 105, 660, 33}, "별칭·메모 수정"),
    row(9, 240, L, S, {43, 145, 658, 22}),
    row(9, 189, L, B, {43, 173, 660, 20}, "별칭"),
    row(9, 182, E, N, {42, 193, 660, 29}),
    row(9, 190, L, B, {43, 230, 660, 20}, "PC 메모"),
    row(9, 183, E, N, {42, 251, 660, 55}),
    row(9, 162, Bt, N, {42, 323, 120, 31}, "목록에서 삭제"),
    row(9, 184, Bt, B, {576, 323, 126, 31}, "저장"),
    row(9, 239, Bt, B, {604, 422, 124, 31}, "돌아가기"),
}};

// These come last in creation order although they belong to several places: 272 is in the sidebar,
// 273 in the footer, 274 on the history page, and the rest on the notes page.
constexpr std::array<ControlSpec, 9> kNoteRows = {{
    row(255, 272, Bt, N, {10, 234, 148, 38}, "상담 메모"),
    row(255, 273, Bt, S, {414, 429, 147, 32}, "직전 상담 메모"),
    row(5, 274, Bt, N, {201, 331, 159, 34}, "메모 작성"),
    row(10, 277, L, B, {34, 86, 682, 29}),
    row(10, 278, L, N, {34, 122, 682, 26}),
    row(10, 279, L, N, {34, 153, 682, 49}),
    row(10, 280, L, B, {34, 211, 682, 25}),
    row(10, 275, E, N, {34, 241, 682, 158}),
    row(10, 276, Bt, B, {584, 428, 134, 34}, "돌아가기"),
}};

// The size is the sum of the parts: 92 fixed, 30 book, 2 cards of 6, 5 book rows of 2 and 9 note
// rows make 153. Adding a row means raising its array's size and both 153s here, and the one of
// `kTable`. Since this runs at compile time, writing past the end is a compile error, but a size
// that is too large silently leaves blank rows at the end.
constexpr std::array<ControlSpec, 153> build_table() {
  std::array<ControlSpec, 153> table{};
  std::size_t n = 0;
  for (const ControlSpec& spec : kFixedRows) table[n++] = spec;
  for (const ControlSpec& spec : kBookRows) table[n++] = spec;
  for (std::uint32_t s = 0; s < 2; ++s) {
    for (const ControlSpec& spec : card(s)) table[n++] = spec;
  }
  // Slots 0 and 1 are the cards above, so the list rows start at 2 and no id is used twice.
  for (std::uint32_t r = 2; r <= 6; ++r) {
    for (const ControlSpec& spec : book_row(r)) table[n++] = spec;
  }
  for (const ControlSpec& spec : kNoteRows) table[n++] = spec;
  return table;
}

constexpr std::array<ControlSpec, 153> kTable = build_table();

// This is narrower than page 255: the title 253, the status texts 102 and 103, and the buttons 105
// and 273 are also on every-page rows but lie in the content area, so they are left out and shift
// with it. A new sidebar control has to be added here as well as to the table.
constexpr std::uint32_t kSidebarIds[] = {100, 101, 106, 116, 121, 142, 157, 158, 185,
                                         188, 202, 228, 250, 251, 252, 254, 255, 272};

bool is_one_of(std::uint32_t id, std::initializer_list<std::uint32_t> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::span<const ControlSpec> control_table() { return kTable; }

// A linear search that returns the first match, so ids must stay unique. The pointer refers to the
// constant table and stays valid for the life of the program.
const ControlSpec* find_control(std::uint32_t id) {
  const auto it = std::find_if(kTable.begin(), kTable.end(), [id](const ControlSpec& s) { return s.id == id; });
  return it == kTable.end() ? nullptr : &*it;
}

bool is_sidebar_control(std::uint32_t id) {
  return std::find(std::begin(kSidebarIds), std::end(kSidebarIds), id) != std::end(kSidebarIds);
}

ControlClass control_class(const ControlSpec& spec) {
  using namespace style;
  const std::uint32_t id = spec.id;
  switch (spec.kind) {
    case K::label: {
      // Owner draw and right alignment are both values of the same low bits of a static control's
      // style, not separate flags, so they must not be combined. This row therefore returns before
      // the alignment is added.
      if (id == 100) return {u"STATIC", kChild | kStaticOwnerDraw | kStaticNoPrefix, 0};
      // These labels hold longer text that has to wrap. The ellipsis style used for the others
      // would force them onto a single line.
      if (is_one_of(id, {103, 113, 114, 135, 138, 257, 258, 260})) return {u"STATIC", kChild | kStaticNoPrefix, 0};
      const std::uint32_t align = id == 102 ? kStaticRight : 0;
      return {u"STATIC", kChild | kStaticNoPrefix | kStaticEndEllipsis | align, 0};
    }
    case K::button:
      return {u"BUTTON", kChild | kButtonOwnerDraw | kTabStop, 0};
    case K::edit: {
      std::uint32_t s = kChild | kTabStop;
      // The two editors in which the user writes several lines. kEditWantReturn makes Enter start
      // a new line rather than press a dialog's default button.
      if (id == 183 || id == 275) {
        s |= kEditMultiline | kEditAutoVScroll | kEditWantReturn | kVScroll;
      } else if (id == 193 || id == 206) {
        // Multiline text that is only displayed: it can be selected and scrolled but not typed
        // into.
        s |= kEditMultiline | kEditAutoVScroll | kEditReadOnly | kVScroll;
      } else {
        s |= kEditAutoHScroll;
      }
      // The password fields are all single-line ones, which the style needs. A new password field
      // has to be listed here, or its text shows in the clear.
      if (is_one_of(id, {156, 166, 167, 225})) s |= kEditPassword;
      return {u"EDIT", s, kExClientEdge};
    }
    case K::drop_down:
      return {u"COMBOBOX", kChild | kComboDropDownList | kVScroll | kTabStop, 0};
    case K::check_box:
      return {u"BUTTON", kChild | kButtonAutoCheckBox | kTabStop, 0};
    case K::list_view:
      return {u"SysListView32", kChild | kListReport | kListSingleSel | kListShowSelAlways | kTabStop, kExClientEdge};
    case K::scroll_bar:
      return {u"SCROLLBAR", kChild | kScrollVert | kTabStop, 0};
  }
  // Reached only by a kind outside the enumeration, since each enumerator returns inside the
  // switch.
  return {u"STATIC", kChild, 0};
}

// The default of 512 also serves edits that are not named, such as the search field 181 and the PC
// memo 183. The fields 166 and 167 must share one limit, because the second repeats the first and
// a shorter one would cut a long password and make the two differ.
std::uint32_t edit_text_limit(std::uint32_t id) {
  switch (id) {
    case 122: return 40;
    case 156: case 166: case 167: return 128;
    case 182: return 80;
    // This read-only box can receive a long text, so it gets 2 MiB (2 * 1024 * 1024) instead of
    // the small default.
    case 206: return 2097152;
    case 223: return 254;
    case 225: return 256;
    case 275: return 2048;
    default: return 512;
  }
}

// None means that the control has no hint, which differs from an empty one.
std::optional<std::string_view> cue_banner(std::uint32_t id) {
  switch (id) {
    case 122: return "8자리 코드 또는 고정 PC ID";
    case 181: return "PC 이름, 별칭, PC ID 또는 메모";
    case 223: return "agent@support.example.com";
    default: return std::nullopt;
  }
}

std::optional<bool> shown_on_page(const ControlSpec& spec, std::uint8_t page, const SidebarState& state) {
  // A control of a single page is decided by the page number alone; the session state matters only
  // for the every-page rows below.
  if (spec.page != kEveryPage) return spec.page == page;
  const bool no_session = !state.session;
  switch (spec.id) {
    // No value tells the caller to leave the current visibility alone. Returning false would hide
    // the login controls at each page change, whatever the login state.
    case 116: case 121: case 202: case 228:
      return std::nullopt;
    // The groups with and without a session are opposites, which lets their buttons occupy the
    // same part of the sidebar.
    case 250: case 158:
      return no_session;
    // The operator's entries are left out of an installed host, even when no session runs.
    case 252: case 251: case 157: case 185:
      return no_session && !state.installed;
    case 254: case 255: case 142:
      return state.session;
    // Needs all three: with a session that is being hosted, 272, 106 and 188 stay hidden while
    // 254, 255 and 142 show.
    case 272: case 106: case 188:
      return state.session && !state.hosting && !state.installed;
    // The only sidebar-state rule that also looks at the page: the button needs a remembered
    // target and one of the two pages where handle_notes_click acts on it.
    case 273:
      return (page == kOperatorHome || page == kAddressBook) && state.keeps_last_target;
    case 105:
      return page == kHostHome || page == kOperatorHome || page == kAccessSettings || page == kLoginPage;
    default:
      return true;
  }
}

// `installed` changes only the host home's title and `hosting` only the session page's. An unknown
// page gets an empty title.
std::string_view page_title(std::uint8_t page, bool hosting, bool installed) {
  switch (page) {
    case kHostHome: return installed ? "설치형 호스트" : "지원받기";
    case kSessionPage: return hosting ? "지원받기" : "원격 상담";
    case kOperatorHome: return "고객 PC에 연결";
    case kAddressBook: return "최근 접속 · 즐겨찾기";
    case kAccessSettings: return "접속 설정";
    case kHistoryPage: return "상담 이력";
    case kDiagnosticsPage: return "연결 진단";
    case kReceiveFilesPage: return "파일 받기";
    case kLoginPage: return "상담원 로그인";
    case kContactEditPage: return "고객 PC 관리";
    case kNotesPage: return "상담 메모";
    default: return "";
  }
}

std::uint32_t page_focus(std::uint8_t page, std::uint8_t previous) {
  // Indexed by page number, so the order must follow the Page values: entry 0 is 120 for the host
  // home and entry 10 is 275, the note editor. A new page needs its entry at the matching
  // position.
  constexpr std::uint32_t kFocus[] = {120, 130, 122, 181, 166, 186, 195, 206, 223, 182, 275};
  // Coming back from the access settings, the focus returns to 158, the button that leads there,
  // instead of the start button 120.
  if (page == kHostHome && previous == kAccessSettings) return 158;
  // The bound keeps values such as kEveryPage (255) from reading past the array; they give 0,
  // which is no control's id.
  return page < std::size(kFocus) ? kFocus[page] : 0;
}

}  // namespace qb::window
