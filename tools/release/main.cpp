// The release tool: Ed25519 key pairs, served release trees and signed envelopes.
//
//   release keygen --private FILE --public FILE
//       A new key pair: the private file holds the base64 of the 32-byte seed (mode 0600), the public
//       file the 44-character base64 of the public key (the form the launcher's build settings take).
//   release public-key --key FILE
//       Prints the public key of a private key file.
//   release build --key FILE --files FOLDER --out TREE --channel public|test|dev --version N
//       Serves every file below FOLDER (its path relative to FOLDER is the release path) as
//       TREE/{prefix}files/{sha256} and writes the signed TREE/{prefix}manifest-windows-x64.json.
//       Files are hard-linked into the tree when the file system allows it, else copied.
//   release sign --key FILE --manifest FILE --out FILE
//       Wraps the manifest bytes, unchanged, in a signed envelope.
//   release launcher --key FILE --exe FILE --out TREE --channel public|test|dev --version N
//                    [--release-channel public|test|dev|none] [--platform NAME]
//       Serves the launcher executable as TREE/{prefix}files/{sha256} and writes the signed launcher
//       manifest TREE/{prefix}launcher-{platform}.json (platform: this build's own, linux-x64 here).
//       The manifest names the release channel given (default: --channel); "none" leaves it out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "platform/launcher_files.hpp"
#include "util/base64.hpp"
#include "platform/file_io.hpp"
#include "platform/random.hpp"
#include "util/sha.hpp"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& text) {
    std::cerr << "release: " << text << "\n";
    std::exit(1);
}

std::string must(qb::Result<std::string> r, const std::string& what) {
    if (!r) die(what + ": " + r.error());
    return std::move(*r);
}

void must(qb::Result<void> r, const std::string& what) {
    if (!r) die(what + ": " + r.error());
}

struct Args {
    std::map<std::string, std::string> values;
    std::string get(const std::string& name) const {
        auto it = values.find(name);
        if (it == values.end()) die("missing --" + name);
        return it->second;
    }
};

Args parse_args(int argc, char** argv, int from) {
    Args args;
    for (int i = from; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0 || i + 1 >= argc) die("bad argument " + a);
        args.values[a.substr(2)] = argv[++i];
    }
    return args;
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

EVP_PKEY* load_private_key(const fs::path& file) {
    const std::string seed = must(qb::base64_decode(trim(must(qb::read_file(file), file.string()))), "key");
    if (seed.size() != 32) die("a private key file holds the base64 of 32 bytes");
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
    if (key == nullptr) die("bad private key");
    return key;
}

std::string public_key_base64(EVP_PKEY* key) {
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != 32) die("no public key");
    return qb::base64_encode(std::string_view(reinterpret_cast<const char*>(raw), len));
}

std::string sign(EVP_PKEY* key, const std::string& bytes) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    if (ctx == nullptr || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) != 1) {
        die("signing failed");
    }
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<const char*>(sig), len);
}

std::string envelope(EVP_PKEY* key, const std::string& manifest) {
    nlohmann::ordered_json env;
    env["manifest"] = qb::base64_encode(manifest);
    env["signature"] = qb::base64_encode(sign(key, manifest));
    return env.dump(2) + "\n";
}

std::string prefix_of(const std::string& channel) {
    if (channel == "public") return "releases/client/";
    if (channel == "test") return "releases/test/client/";
    if (channel == "dev") return "releases/dev/client/";
    die("channel is public, test or dev");
}

std::string file_sha256(const fs::path& path) {
    auto hex = qb::sha256_file_hex(path);
    if (!hex) die("cannot read " + path.string());
    return *hex;
}

// The private key is never readable by others, not even for a moment: it goes into a new file made
// with mode 0600 beside the target, which then replaces the target.
void write_private_file(const fs::path& target, const std::string& text) {
    fs::path temp = target;
    temp += ".new-" + qb::random_hex(8);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) die(target.string() + ": " + std::strerror(errno));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        die(target.string() + ": " + std::strerror(err));
    }
}

int keygen(const Args& args) {
    const std::string seed = qb::random_bytes(32);
    const fs::path priv = args.get("private");
    const std::string text = qb::base64_encode(seed) + "\n";
    write_private_file(priv, text);
    EVP_PKEY* key = load_private_key(priv);
    must(qb::write_file(args.get("public"), public_key_base64(key) + "\n"), args.get("public"));
    EVP_PKEY_free(key);
    return 0;
}

int build(const Args& args) {
    EVP_PKEY* key = load_private_key(args.get("key"));
    const fs::path files = args.get("files");
    const fs::path out = args.get("out");
    const std::string prefix = prefix_of(args.get("channel"));
    const unsigned long long version = std::stoull(args.get("version"));

    std::vector<std::pair<std::string, fs::path>> sources;
    for (const auto& entry : fs::recursive_directory_iterator(files)) {
        if (entry.is_regular_file()) {
            sources.emplace_back(fs::relative(entry.path(), files).generic_string(), entry.path());
        }
    }
    std::sort(sources.begin(), sources.end());

    const fs::path served = out / prefix / "files";
    must(qb::create_folder_all(served), served.string());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [rel, path] : sources) {
        const std::string sha = file_sha256(path);
        const auto size = fs::file_size(path);
        const fs::path target = served / sha;
        if (!fs::exists(target)) {
            std::error_code ec;
            fs::create_hard_link(path, target, ec);
            if (ec) fs::copy_file(path, target, fs::copy_options::overwrite_existing);
        }
        list.push_back({{"path", rel}, {"sha256", sha}, {"size", size}});
    }
    nlohmann::ordered_json manifest;
    manifest["format"] = 1;
    manifest["minecraft"] = "26.3";
    manifest["platform"] = "windows-x64";
    manifest["version"] = version;
    manifest["files"] = std::move(list);
    const fs::path manifest_path = out / prefix / "manifest-windows-x64.json";
    must(qb::write_file(manifest_path, envelope(key, manifest.dump(2) + "\n")), manifest_path.string());
    EVP_PKEY_free(key);
    std::cout << manifest_path.string() << "\n";
    return 0;
}

int sign_manifest(const Args& args) {
    EVP_PKEY* key = load_private_key(args.get("key"));
    const std::string manifest = must(qb::read_file(args.get("manifest")), args.get("manifest"));
    must(qb::write_file(args.get("out"), envelope(key, manifest)), args.get("out"));
    EVP_PKEY_free(key);
    return 0;
}

int launcher(const Args& args) {
    EVP_PKEY* key = load_private_key(args.get("key"));
    const fs::path exe = args.get("exe");
    const fs::path out = args.get("out");
    const std::string channel = args.get("channel");
    const std::string prefix = prefix_of(channel);
    const unsigned long long version = std::stoull(args.get("version"));
    const auto named = args.values.find("release-channel");
    const std::string release_channel = named == args.values.end() ? channel : named->second;
    const auto platform = args.values.find("platform");
    const std::string platform_name =
        platform == args.values.end() ? std::string(qb::platform::launcher_platform_name()) : platform->second;

    const std::string sha = file_sha256(exe);
    const fs::path served = out / prefix / "files";
    must(qb::create_folder_all(served), served.string());
    fs::copy_file(exe, served / sha, fs::copy_options::overwrite_existing);
    nlohmann::ordered_json manifest;
    manifest["format"] = 1;
    manifest["kind"] = "quillbrook-launcher";
    manifest["platform"] = platform_name;
    manifest["version"] = version;
    manifest["sha256"] = sha;
    manifest["size"] = fs::file_size(exe);
    if (release_channel != "none") manifest["release_channel"] = release_channel;
    const fs::path manifest_path = out / prefix / ("launcher-" + platform_name + ".json");
    must(qb::write_file(manifest_path, envelope(key, manifest.dump(2) + "\n")), manifest_path.string());
    EVP_PKEY_free(key);
    std::cout << manifest_path.string() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: release keygen|public-key|build|sign|launcher --name value ...\n";
        return 2;
    }
    const std::string command = argv[1];
    const Args args = parse_args(argc, argv, 2);
    if (command == "keygen") return keygen(args);
    if (command == "public-key") {
        EVP_PKEY* key = load_private_key(args.get("key"));
        std::cout << public_key_base64(key) << "\n";
        EVP_PKEY_free(key);
        return 0;
    }
    if (command == "build") return build(args);
    if (command == "sign") return sign_manifest(args);
    if (command == "launcher") return launcher(args);
    die("unknown command " + command);
}
