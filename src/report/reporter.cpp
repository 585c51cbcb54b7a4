// Compiled with -fexec-charset=CP932: every narrow literal below becomes the
// Shift-JIS bytes of the text as it reads here.
#include "report/reporter.h"

#include <string>

#include "platform/host_names.h"
#include "report/fatal.h"

namespace kestrune {
namespace {

// Pieces put together into one buffer, so that a line goes out in one write.
template <typename... Pieces>
std::string joined(const Pieces&... pieces) {
  // Needs at least one piece, since a fold over + has no value for an empty pack. Each piece must
  // convert to std::string_view, so numbers go through std::to_string first, and a null pointer is
  // not allowed.
  std::string line;
  // The sizes are summed first, so the appends that follow, made from left to right, never have to
  // grow the buffer.
  line.reserve((std::string_view(pieces).size() + ...));
  (line.append(pieces), ...);
  return line;
}

// The refusal of `typed`, an option with its value as typed, for the
// reason `whyJa` (Japanese) and `whyEn` (English).
std::string notValid(std::string_view typed, std::string_view whyJa, std::string_view whyEn) {
  // `typed` and the reason appear once in each language, so that either half reads on its own. No
  // line end is added here, because reportFatal() appends it.
  return joined(typed, " は使えません（", whyJa, "）。 ", typed, " is not valid: ", whyEn, ".");
}

}  // namespace

// Quiet is tested in the course-telling methods themselves and not in emit(), which notices and
// fatal messages share and which must let them through.
void Reporter::startLine() {
  if (!quiet_) emit("Kestrune.exe\n");
}

void Reporter::endLine() {
  if (!quiet_) emit("End\n");
}

void Reporter::version(platform::TextOutput& out) {
  // Written straight to `out`, since emit() knows only error_. Neither quiet nor a living
  // Gathering therefore affects it. KESTRUNE_VERSION has to be text, not a number, for joined() to
  // take it.
  out.write(joined("Kestrune ", KESTRUNE_VERSION, "\n"));
  out.flush();
}

// Quiet does not suppress this text, but inside a Gathering it is held like any other message. An
// option added to the program belongs in longHelp() alone, because the wording here is fixed.
void Reporter::help(std::string_view defaultExtension,
                    std::string_view defaultPattern, int lineWidth,
                    int tabWidth) {
  emit(joined(
      "一定の桁数毎に改行します\n"
      "タブはスペース（改行処理位置では改行）に変換し、句読点は禁則処理を行います\n"
      "使い方\n"
      "Kestrune [/option] target_file(s)\n"
      "target_fileで",
      defaultExtension,
      "は省略可能。target_fileのないときは、標準入力。\n"
      "option\n"
      "*.......下層ディレクトリにもアクセスする\n"
      "_.......ワイルドカードをソートする（昇順）\n"
      "^.......ワイルドカードをソートする（降順）\n"
      "~.......標準出力に出力\n"
      "~fname..出力ファイル\n"
      "-fname..出力ファイル（入力ファイルのパスに）（デフォルトは/-",
      defaultPattern,
      "）\n"
      "wnn.....１行の桁数をnnに変更する（デフォルトは",
      std::to_string(lineWidth),
      "）\n"
      "tnn.....タブの桁数をnnに変更する（デフォルトは",
      std::to_string(tabWidth),
      "）\n"
      "e.......半角英数字の改行禁止\n"
      "s.......半角スペースの直前で改行したときに削除\n"
      "o.......全角英数字の改行禁止\n"
      "k.......全角数字のみの改行禁止\n"
      "a.......全角スペースの直前で改行したときに削除\n"
      "z.......以上の５つの禁則処理\n"
      "?.......ヘルプ\n"));
}

void Reporter::longHelp(platform::TextOutput& out, std::string_view defaultExtension,
                        std::string_view defaultPattern, int lineWidth, int tabWidth) {
  // The defaults and widths are spliced in between literals, so the line breaks around each splice
  // belong to the literals: with a width of 80 the /w line ends in "80", then the closing bracket
  // and "\n" that open the next literal.
  out.write(joined(
      "一定の桁数毎に改行します\n"
      "タブはスペース（改行処理位置では改行）に変換し、句読点は禁則処理を行います\n"
      "使い方\n"
      "Kestrune [/option] [--option] [--] target_file(s)\n"
      "target_fileで",
      defaultExtension,
      "は省略可能。target_fileのないときは、標準入力。\n"
      "option\n"
      "*       --recursive               下層ディレクトリにもアクセスする\n"
      "_       --sort=ascending          ワイルドカードをソートする（昇順）\n"
      "^       --sort=descending         ワイルドカードをソートする（降順）\n"
      "~       --stdout                  標準出力に出力（--output=- も同じ）\n"
      "~fname  --output=fname            出力ファイル\n"
      "-fname  --output-beside=fname     出力ファイル（入力ファイルのパスに）（デフォルトは/-",
      defaultPattern,
      "）\n"
      "wnn     --width=nn                １行の桁数をnnに変更する（デフォルトは",
      std::to_string(lineWidth),
      "）\n"
      "tnn     --tab-width=nn            タブの桁数をnnに変更する（デフォルトは",
      std::to_string(tabWidth),
      "）\n"
      "e       --keep-words              半角英数字の改行禁止\n"
      "s       --drop-space              半角スペースの直前で改行したときに削除\n"
      "o       --keep-full-width-words   全角英数字の改行禁止\n"
      "k       --keep-full-width-digits  全角数字のみの改行禁止\n"
      "a       --drop-full-width-space   全角スペースの直前で改行したときに削除\n"
      "z       --all-rules               以上の５つの禁則処理\n"
      "r       --keep-notation           青空文庫のルビ・注記の途中で改行しない\n"
      "u       --utf-8                   UTF-8のテキストとして読み書きする\n"
      "n       --narrow-ambiguous        （uのとき）幅が曖昧な文字を半角とする\n"
      "lLEVEL  --line-break=LEVEL        行頭・行末の禁則の水準 loose|normal|strict（デフォルトはloose）\n"
      "                                  /ll /ln /ls とも。normalは小書きの仮名・ー・々なども行頭に置かない\n"
      "                                  例 /w10 /ln: あいうえお／っか → あいうえ／おっか\n"
      "h       --hang                    幅を越える、。を行末にぶら下げる（/wは表示幅より2少なく）\n"
      "                                  例 /w10 /h: あいうえ／お。かき → あいうえお。／かき\n"
      "jnn     --jobs=nn                 nn個のファイルを同時に変換する（デフォルトは使えるCPUの数）\n"
      "        --from=enc                入力の文字コード shift-jis|cp932|utf-8|euc-jp|utf-16|auto\n"
      "                                  （デフォルトはshift-jis、autoはファイル毎に判定）\n"
      "        --to=enc                  出力の文字コード shift-jis|cp932|utf-8|euc-jp\n"
      "                                  （デフォルトは入力と同じ、UTF-16はshift-jis）\n"
      "        --eol=crlf|lf             行末（デフォルトはシフトJISでcrlf、ほかはlf）\n"
      "        --check                   書かずに、変換で変わるファイルを標準出力に挙げる\n"
      "q       --quiet                   開始・経過・終了の行を出さない（注意とエラーは出す）\n"
      "?                                 ヘルプ（文字のオプションだけを標準エラー出力に）\n"
      "        --help                    このヘルプ（標準出力に）\n"
      "        --version                 版を標準出力に\n"
      "        --                        以降の引数はすべてtarget_file\n"));
  // The text may still sit in the buffer of `out`; flushing puts it on its way before the caller
  // does anything else.
  out.flush();
}

// Null stands for "no such path" and is tested before each append, as appending a null pointer is
// undefined. With "a.txt" and "b.txt" the line is "from a.txt to b.txt"; with a null input it is "
// to b.txt", leading space included.
void Reporter::progress(const char* inputPath, const char* outputPath) {
  if (quiet_) return;
  std::string line;
  if (inputPath != nullptr) line.append("from ").append(inputPath);
  if (outputPath != nullptr) line.append(" to ").append(outputPath);
  line += '\n';
  emit(line);
}

// The space after the input's path is added only together with that path, so the bracket opens the
// line when there is none: "from a.txt (utf-8) to b.txt", but "(utf-8) to b.txt" for a null input.
void Reporter::progressDetected(const char* inputPath, const char* outputPath,
                                std::string_view encoding) {
  if (quiet_) return;
  std::string line;
  if (inputPath != nullptr) line.append("from ").append(inputPath).append(" ");
  line.append("(").append(encoding).append(")");
  if (outputPath != nullptr) line.append(" to ").append(outputPath);
  line += '\n';
  emit(line);
}

// Leaves passedBySome_ alone: an output that is already up to date does not change the exit
// status. The same holds for renamed() and directoryMade().
void Reporter::notRenewed(std::string_view outputPath) {
  emit(joined(outputPath, " は更新しません。 The file ", outputPath,
                      " is not to be renewed.\n"));
}

void Reporter::renamed(std::string_view outputPath, std::string_view backupPath) {
  emit(joined("従前のファイル ", outputPath, " は ", backupPath,
                      " と名を変えました。 Older file ", outputPath,
                      " has been renamed as ", backupPath, ".\n"));
}

void Reporter::directoryMade(std::string_view directory) {
  emit(joined("ディレクトリ ", directory, " を作りました。 Directory ",
                      directory, " is made.\n"));
}

void Reporter::directoryUnreadable(std::string_view directory,
                                   std::string_view cause) {
  // The flag is only ever set, never cleared, so one such notice anywhere marks the whole run. It
  // does not depend on quiet, nor on whether the line has gone out yet or is still held.
  passedBySome_ = true;
  emit(joined("ディレクトリ ", directory, " が読めません（", cause,
                      "）。 Directory ", directory, " can't be read: ", cause,
                      ".\n"));
}

void Reporter::listingIncomplete(std::string_view directory,
                                 std::string_view cause) {
  passedBySome_ = true;
  emit(joined("ディレクトリ ", directory, " を最後まで読めません（",
                      cause, "）。 Directory ", directory,
                      " can't be read to its end: ", cause, ".\n"));
}

void Reporter::inputUnreadable(std::string_view path, std::string_view cause) {
  passedBySome_ = true;
  emit(joined("ファイル ", path, " が読めません（", cause, "）。 File ",
                      path, " can't be read: ", cause, ".\n"));
}

void Reporter::caseTwin(std::string_view path, std::string_view reached) {
  passedBySome_ = true;
  emit(joined(path, " は ", reached,
                      " と大文字小文字だけが違うので飛ばします。 ", path,
                      " is passed by: it differs from ", reached,
                      " only in case.\n"));
}

void Reporter::noShiftJisName(std::string_view path) {
  passedBySome_ = true;
  emit(joined(path, " はシフトJISで表せないので飛ばします。 ", path,
                      " is passed by: its name has no Shift-JIS form.\n"));
}

// Sets the flag although the input is not skipped, which makes this notice differ from its
// neighbours.
void Reporter::inputAhead(std::string_view path) {
  passedBySome_ = true;
  emit(joined("ファイル ", path, " の日付は時計より先です。 File ", path,
              " is dated ahead of the clock.\n"));
}

void Reporter::unaddressableName(std::string_view path) {
  passedBySome_ = true;
  emit(joined(path, " はパスで指せない名前（\\ かドライブの :）なので飛ばします。 ",
              path, " is passed by: no path can name it (a \\ or a drive's : in its name).\n"));
}

void Reporter::noInputFound(std::string_view target) {
  passedBySome_ = true;
  emit(joined(target, " に当たるファイルが見つかりません。 No file to convert was found for ",
              target, ".\n"));
}

void Reporter::noByteOrderMark(std::string_view path) {
  passedBySome_ = true;
  // Standard input has no name to put into the sentence, so an empty path selects a wording of its
  // own instead of leaving a gap after "File".
  if (path.empty()) {
    emit("標準入力はバイト順マークで始まらないので、UTF-16として読まずに飛ばします。 "
         "Standard input is passed by: it has no byte-order mark to read it as UTF-16.\n");
    return;
  }
  emit(joined("ファイル ", path,
              " はバイト順マークで始まらないので、UTF-16として読まずに飛ばします。 File ", path,
              " is passed by: it has no byte-order mark to read it as UTF-16.\n"));
}

void Reporter::unmappableCharacters(std::string_view path, std::uint64_t count,
                                    std::string_view encoding) {
  passedBySome_ = true;
  // Converted once and used in both languages. The count is not tested: a call with 0 would still
  // print the notice and mark the run, so callers should come here only when something was
  // replaced.
  const std::string n = std::to_string(count);
  if (path.empty()) {
    emit(joined("標準入力の ", n, " 文字は", encoding, "で表せないので、近い字か ? にしました。 ", n,
                " characters of standard input have no ", encoding,
                " form: written as the nearest or as ?.\n"));
    return;
  }
  emit(joined("ファイル ", path, " の ", n, " 文字は", encoding,
              "で表せないので、近い字か ? にしました。 ", n, " characters of file ", path,
              " have no ", encoding, " form: written as the nearest or as ?.\n"));
}

void Reporter::notEnoughMemory() {
  reportFatal(1, "メモリが足りません。 Not enough memory.");
}

// FatalError carries -1 as it stands; the 255 that a shell sees comes from the host's cut to eight
// bits.
void Reporter::noFile(std::string_view path) {
  reportFatal(-1, joined("ファイル ", path, " がありません。 There is no file ",
                         path, " on the disk."));
}

void Reporter::diskError() {
  reportFatal(10, "ディスクが途中でおかしくなりました。 Disk error.");
}

// Shares status 10 with diskError() and standardOutputClosed(), so a script can tell the three
// apart only by their text.
void Reporter::brokenLink(std::string_view path, std::string_view cause) {
  reportFatal(10, joined("リンク ", path, " の先をたどれません（", cause,
                         "）。 The symbolic link ", path, " can't be followed: ",
                         cause, "."));
}

void Reporter::standardOutputClosed(std::string_view cause) {
  reportFatal(10, joined("標準出力に書けません（", cause,
                         "）。 Standard output can't be written: ", cause, "."));
}

void Reporter::cantBackUp() {
  reportFatal(2, "バックアップファイルが作れません。 Can't bak up.");
}

void Reporter::cantMake(std::string_view path) {
  reportFatal(2, joined("ファイル ", path, " が作れません。 File ", path,
                        " isn't been able to make."));
}

void Reporter::pathTooLong(std::string_view path) {
  reportFatal(-1, joined("パス ", path, " は長すぎます。 The path ", path,
                         " is too long."));
}

void Reporter::outputPathTooLong(std::string_view inputPath) {
  reportFatal(-1, joined("ファイル ", inputPath,
                         " の出力先のパスが長すぎます。 The output path for ",
                         inputPath, " is too long."));
}

void Reporter::outputPatternWithoutShiftJis(std::string_view pattern) {
  reportFatal(-1, joined("出力先 ", pattern,
                         " はシフトJISで表せません。 The output pattern ", pattern,
                         " has no Shift-JIS form."));
}

void Reporter::unknownOption(std::string_view option) {
  reportFatal(-1, joined(option, " というオプションはありません（一覧は --help）。 There is no option ",
                         option, " (--help lists them)."));
}

void Reporter::optionValueMissing(std::string_view option, std::string_view values) {
  reportFatal(-1, joined(option, " には値が要ります（", values, "）。 ", option,
                         " needs a value: ", values, "."));
}

// Puts the argument back together for the message: option "--check" with value "1" is shown as
// "--check=1", while the reason names "--check" alone.
void Reporter::optionValueNotTaken(std::string_view option, std::string_view value) {
  reportFatal(-1, notValid(joined(option, "=", value), joined(option, " は値を取りません"),
                           joined(option, " takes no value")));
}

void Reporter::optionValueRefused(std::string_view option, std::string_view value,
                                  std::string_view values) {
  // For "--width", "1" and "2..9999" the English half reads "--width=1 is not valid: --width takes
  // 2..9999." The joined temporaries live until the end of this whole expression, so the views
  // that notValid() gets of them stay good.
  reportFatal(-1, notValid(joined(option, "=", value), joined(option, " の値は ", values),
                           joined(option, " takes ", values)));
}

// `level` comes without its "/l", which is put back in front: "x" is reported as "/lx".
void Reporter::unknownLineBreak(std::string_view level) {
  reportFatal(-1, notValid(joined("/l", level), "改行の規則は loose、normal、strict のどれかです",
                           "the line-breaking levels are loose, normal and strict"));
}

void Reporter::reportFatal(int status, std::string_view message) {
  // emit() may only hold the line while a Gathering lives. The release() that follows sends it,
  // behind the notices held before it, so all are written before the throw; the Gathering's
  // destructor then finds nothing left during unwinding. Outside a Gathering, release() does
  // nothing.
  emit(joined(message, "\n"));
  release();
  // Only the number travels with the exception, so nothing in it refers to message text that dies
  // as the stack unwinds.
  throw FatalError{status};
}

void Reporter::emit(std::string_view line) {
  // The search comes first, so a line without a marked character is passed on uncopied and the
  // stream is not asked.
  if (line.find(platform::kHostCharacterMark) != std::string_view::npos &&
      !error_.showsHostCharacters()) {
    // A stream of Shift-JIS text has no such character to show.
    const std::string escaped = platform::escapeHostCharacters(line);
    // The second pass ends because escaped text no longer holds the mark; any left in it would
    // bring the call back here without end.
    emit(escaped);
    return;
  }
  // Escaping is done before this point, so held_ has its final form and release() need not look at
  // it again. gathering_ is a flag and not a count: if two Gatherings were nested, the end of the
  // inner one would stop the holding for both.
  if (gathering_) {
    held_ += line;
    return;
  }
  error_.write(line);
}

// Called by a Gathering's destructor as well as by reportFatal(), so it must cope with having
// nothing to send. The buffer is emptied after the write, so that no line goes out twice. An
// exception that left this function through the destructor would end the process.
void Reporter::release() {
  if (held_.empty()) return;
  error_.write(held_);
  held_.clear();
}

}  // namespace kestrune
