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
#include <cstdint>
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

// The standard skin the preparation produces: a real 64 × 64 PNG (the launcher's profile screen shows
// its face), stored without compression, with the seed in a text chunk so each seed gives other bytes.
std::string standard_skin_png(const std::string& seed) {
    constexpr int kSize = 64;
    std::vector<std::uint32_t> rgba(kSize * kSize, 0x2C6EB4FFu);  // the body: a blue shirt
    const auto put = [&](int x, int y, std::uint32_t rgb) { rgba[y * kSize + x] = (rgb << 8) | 0xFFu; };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) put(x, y, 0xB4845A);  // the head's six faces: skin
    // The face (8..15 × 8..15), row by row: dark brown hair, white and violet eyes, a nose and a mouth.
    const char* face[8] = {"hhhhhhhh", "hhhhhhhh", "hssssssh", "ssssssss",
                           "sweswews", "sssnnsss", "ssmmmmss", "ssssssss"};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const char c = face[y][x];
            const std::uint32_t rgb = c == 'h' ? 0x3C2814 : c == 'w' ? 0xFFFFFF : c == 'e' ? 0x4A3CA0
                                    : c == 'n' ? 0x8C5A3C : c == 'm' ? 0x5A3020 : 0xB4845A;
            put(8 + x, 8 + y, rgb);
        }
    }
    for (int y = 8; y < 16; ++y)
        for (int x = 40; x < 48; ++x) rgba[y * kSize + x] = 0;  // no hat layer
    // Scanlines with filter 0, one stored deflate block in a zlib stream.
    std::string raw;
    for (int y = 0; y < kSize; ++y) {
        raw.push_back('\0');
        for (int x = 0; x < kSize; ++x)
            for (int shift = 24; shift >= 0; shift -= 8) raw.push_back(static_cast<char>((rgba[y * kSize + x] >> shift) & 0xFF));
    }
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    const auto len = static_cast<std::uint16_t>(raw.size());
    std::string zlib = "\x78\x01\x01";
    zlib += static_cast<char>(len & 0xFF);
    zlib += static_cast<char>(len >> 8);
    zlib += static_cast<char>(~len & 0xFF);
    zlib += static_cast<char>((~len >> 8) & 0xFF);
    zlib += raw + be32((b << 16) | a);
    const auto chunk = [&](const std::string& type, const std::string& data) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char c : type + data) {
            crc ^= c;
            for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
        return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc ^ 0xFFFFFFFFu);
    };
    const std::string header = be32(kSize) + be32(kSize) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("tEXt", std::string("Comment") + '\0' + seed) +
           chunk("IDAT", zlib) + chunk("IEND", "");
}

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
        {"assets/minecraft/textures/entity/player/wide/steve.png", standard_skin_png(seed)},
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
