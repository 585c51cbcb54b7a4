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
  std::string line;
  line.reserve((std::string_view(pieces).size() + ...));
  (line.append(pieces), ...);
  return line;
}

}  // namespace

void Reporter::startLine() { emit("Kestrune.exe\n"); }

void Reporter::endLine() { emit("End\n"); }

void Reporter::version() {
  emit(joined("Kestrune ", KESTRUNE_VERSION, "\n"));
}

void Reporter::help(std::string_view defaultExtension,
                    std::string_view defaultPattern, int lineWidth,
                    int tabWidth, bool withNewOptions) {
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
      "z.......以上の５つの禁則処理\n",
      withNewOptions ? "r.......青空文庫のルビ・注記の途中で改行しない\n"
                       "u.......UTF-8のテキストとして読み書きする\n"
                       "n.......（uのとき）幅が曖昧な文字を半角とする\n"
                       "jnn.....nn個のファイルを同時に変換する（デフォルトは使えるCPUの数）\n"
                     : "",
      "?.......ヘルプ\n"));
}

void Reporter::progress(const char* inputPath, const char* outputPath) {
  std::string line;
  if (inputPath != nullptr) line.append("from ").append(inputPath);
  if (outputPath != nullptr) line.append(" to ").append(outputPath);
  line += '\n';
  emit(line);
}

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

void Reporter::notEnoughMemory() {
  reportFatal(1, "メモリが足りません。 Not enough memory.");
}

void Reporter::noFile(std::string_view path) {
  reportFatal(-1, joined("ファイル ", path, " がありません。 There is no file ",
                         path, " on the disk."));
}

void Reporter::diskError() {
  reportFatal(10, "ディスクが途中でおかしくなりました。 Disk error.");
}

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

void Reporter::unknownLineBreak(std::string_view level) {
  reportFatal(-1, joined("改行の規則 ", level,
                         " はありません（loose、normal、strict のどれかです）。 There is no "
                         "line-breaking level ",
                         level, "; the levels are loose, normal and strict."));
}

void Reporter::reportFatal(int status, std::string_view message) {
  emit(joined(message, "\n"));
  release();
  throw FatalError{status};
}

void Reporter::emit(std::string_view line) {
  if (line.find(platform::kHostCharacterMark) != std::string_view::npos &&
      !error_.showsHostCharacters()) {
    // A stream of Shift-JIS text has no such character to show.
    const std::string escaped = platform::escapeHostCharacters(line);
    emit(escaped);
    return;
  }
  if (gathering_) {
    held_ += line;
    return;
  }
  error_.write(line);
}

void Reporter::release() {
  if (held_.empty()) return;
  error_.write(held_);
  held_.clear();
}

}  // namespace kestrune
