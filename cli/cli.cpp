/*
 * Turns the program arguments, already parsed, into one action and the process exit code. A parse
 * error is answered first, then help, version and an empty command; what is left must name one of
 * the two commands. The image memory limit is applied just before the command runs, because both
 * work under it. Usage text goes to standard output, while errors go to standard error.
 */
#include "cli/cli.h"

#include <iostream>

#include "cli/convert_command.h"
#include "cli/info_command.h"
#include "convert/image_memory_limit.h"
#include "convert/program_title.h"
#include "imaging/ie_translate.h"

namespace {

const char* usage() {
    // TRANSLATORS: lines of at most 79 columns (a Korean letter takes two).
    return IETr(
        "사용법: kelvara [--settings FILE] [--lang LANG] [명령 [인수...]]\n"
        "\n"
        "명령:\n"
        "  convert [옵션] FILE...\n"
        "                        JPEG 또는 TIFF로 변환합니다 (옵션은\n"
        "                        'kelvara convert --help'에서 볼 수 있습니다)\n"
        "  info FILE...          이미지마다 파일 이름, 크기, 비트 심도와 EXIF 정보\n"
        "                        21줄을 창의 정보 패널과 똑같이 보여 줍니다\n"
        "  info --keys FILE...   이미지의 모든 매개변수를 표 순서대로 KEY=VALUE로\n"
        "                        씁니다. 값 안의 제어 문자는 \\n, \\r, \\t 또는 \\xNN으로\n"
        "                        씁니다\n"
        "  info --jobs N ...     파일 N개를 한꺼번에 읽습니다 (기본값: 프로세서마다\n"
        "                        하나). 결과는 그래도 파일을 준 순서대로 나옵니다\n"
        "\n"
        "옵션:\n"
        "  --settings FILE       FILE을 설정 파일로 씁니다 (명령 뒤에 와도 됩니다)\n"
        "  --lang LANG           LANG 언어로 말합니다: ko 또는 en (기본값: 설정 파일의\n"
        "                        [Main] Language, 없으면 로캘 변수 LANGUAGE, LC_ALL,\n"
        "                        LC_MESSAGES, LANG; 명령 뒤에 와도 됩니다)\n"
        "  --help                이 도움말을 보여 줍니다\n"
        "  --version             프로그램 버전을 보여 줍니다\n"
        "\n"
        "종료 상태: 모든 파일을 읽거나 변환했으면 0, 열거나 디코딩하거나 쓰지 못한\n"
        "파일이 있으면 1 (메시지가 그 파일을 알려 주고, 다른 파일은 그래도 처리합니다),\n"
        "사용법 오류나 쓸 수 없는 설정 파일이면 2입니다.\n");
}

// Returns the exit code as well as printing, so that a caller can leave with it in one statement.
int usageError(const std::string& message) {
    std::cerr << "kelvara: " << message << "\n"
              << IETr("'kelvara --help'에서 도움말을 볼 수 있습니다.") << "\n";
    return 2;
}

}  // namespace

int KelvaraMain(const TKelvaraArgs& args) {
    if (!args.Error.empty()) return usageError(args.Error);
    if (args.Help) {
        std::cout << usage();
        return 0;
    }
    if (args.Version) {
        std::cout << kKelvaraTitle << "\n";
        return 0;
    }
    // Running the program with no command is a request for help, so it ends with 0 rather than the
    // 2 of a usage error.
    if (args.Command.empty()) {
        std::cout << usage();
        return 0;
    }
    // Rejecting other words here is what lets the last line run convert without testing the name
    // again.
    if (args.Command != "info" && args.Command != "convert")
        return usageError(IETrF("%1: 알 수 없는 명령입니다", args.Command));
    // The settings file main() resolved, for the memory limit and the
    // conversion options alike.
    ApplyImageMemoryLimit(args.SettingsFile);
    if (args.Command == "info") return RunInfoCommand(args.Rest);
    return RunConvertCommand(args.Rest, args.SettingsFile);
}
