// The stand-in resource preparation program. Test releases ship it as support/quillbrook-prepare.exe.
// It takes the channel folder as its one argument, prints progress lines in UTF-8 on standard output,
// and builds prepared/26.3 with its .quillbrook-integrity.json. Exit code 0 means success.
//
// Behaviour chosen through the environment (names outside the launcher's own prefixes):
//   PREPARE_STANDIN_MODE   unset or "ok";
//                          "fail": exit 1 after printing PREPARE_STANDIN_LAST_LINE (default
//                                  "сбой подготовки") as the last line;
//                          "mismatch": one file differs from the record, exit 0;
//                          "non-utf8": prints a line that is not UTF-8, then waits until killed;
//                          "hang": prints a progress line and waits until killed;
//                          "bom": the first line starts with U+FEFF
//   PREPARE_STANDIN_RECORD a file that receives what the program was given: arguments and folder
//   PREPARE_STANDIN_SEED   mixed into the produced files, so two preparations can differ
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/sha.hpp"

namespace fs = std::filesystem;

namespace {

std::string env(const char* name, std::string fallback = {}) {
    const char* v = std::getenv(name);
    return v == nullptr ? fallback : std::string(v);
}

void say(const std::string& line) { std::cout << line << "\n" << std::flush; }

bool write_bytes(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quillbrook-prepare CHANNEL-FOLDER\n";
        return 2;
    }
    const fs::path channel = argv[1];
    const std::string mode = env("PREPARE_STANDIN_MODE", "ok");
    const std::string seed = env("PREPARE_STANDIN_SEED", "26.3");

    if (const auto record = env("PREPARE_STANDIN_RECORD"); !record.empty()) {
        nlohmann::json given;
        given["arguments"] = std::vector<std::string>(argv + 1, argv + argc);
        given["working_folder"] = fs::current_path().string();
        given["pid"] = static_cast<long>(::getpid());
        given["stdin_is_null"] = [] {
            char c;
            return ::read(0, &c, 1) == 0;
        }();
        write_bytes(record, given.dump() + "\n");
    }

    say(std::string(mode == "bom" ? "\xEF\xBB\xBF" : "") + "Загрузка библиотек Minecraft 26.3");
    if (mode == "non-utf8") say("Загрузка \xff\xfe битой строки");
    // After a broken line the launcher must end the program itself: it waits here until killed.
    if (mode == "hang" || mode == "non-utf8") {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::cerr << "журнал: экспорт данных клиента\n" << std::flush;
    say("Экспорт данных клиента");

    const fs::path prepared = channel / "prepared" / "26.3";
    struct Produced {
        std::string path;
        std::string bytes;
    };
    const std::vector<Produced> files = {
        {"assets/minecraft/textures/entity/player/wide/steve.png", "\x89PNG stand-in skin " + seed},
        {"assets/minecraft/lang/ru_ru.json", "{\"language.name\":\"Русский\",\"seed\":\"" + seed + "\"}"},
        {"data/minecraft/pack.mcmeta", "{\"pack\":{\"pack_format\":26,\"description\":\"" + seed + "\"}}"},
    };
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < files.size(); ++i) {
        say("Подготовка ресурсов " + std::to_string(i + 1) + " из " + std::to_string(files.size()));
        if (!write_bytes(prepared / files[i].path, files[i].bytes)) {
            std::cerr << "не удалось записать " << files[i].path << "\n";
            return 1;
        }
        list.push_back({{"path", files[i].path},
                        {"sha256", qb::sha256_hex(files[i].bytes)},
                        {"size", files[i].bytes.size()}});
    }
    if (mode == "fail") {
        // On standard output, so it is the log's last line: the launcher copies these lines in order,
        // after whatever went straight into the log through standard error.
        say(env("PREPARE_STANDIN_LAST_LINE", "сбой подготовки"));
        return 1;
    }
    if (!write_bytes(prepared / ".quillbrook-integrity.json", nlohmann::json{{"files", list}}.dump())) {
        std::cerr << "не удалось записать запись целостности\n";
        return 1;
    }
    if (mode == "mismatch") write_bytes(prepared / files[0].path, "changed after the record");
    say("Готово");
    return 0;
}
