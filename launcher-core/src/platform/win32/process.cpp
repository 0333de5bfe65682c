// Win32 backend of child processes: CreateProcessW without a console window, standard streams on
// pipes, and the memory limit of a job object that the process joins before its first instruction.
#include "platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>

#include <fmt/format.h>

#include "platform/output_lines.hpp"
#include "platform/platform.hpp"
#include "platform/win32/files.hpp"
#include "platform/win32/process.hpp"
#include "platform/win32/win32.hpp"
#include "util/error.hpp"

namespace qb::platform {

using win32::as_handle;
using win32::error_text;
using win32::from_handle;
using win32::Handle;
using win32::last_error_text;

namespace win32 {

void append_argument(std::wstring& out, std::wstring_view argument) {
  if (!out.empty()) out += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    out += argument;
    return;
  }
  out += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only before a quote, which is then escaped itself.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
}

std::wstring command_line(const fs::path& program, const std::vector<std::string>& arguments) {
  std::wstring line;
  // A Windows path holds no quote, so the program is simply quoted.
  line += L'"';
  line += program.native();
  line += L'"';
  for (const auto& a : arguments) append_argument(line, widen(a));
  return line;
}

Result<PROCESS_INFORMATION> create_process(const fs::path& program, std::wstring& command_line, DWORD flags,
                                           const wchar_t* environment, const wchar_t* folder, STARTUPINFOW startup,
                                           const std::vector<HANDLE>& inherit) {
  STARTUPINFOEXW info{};
  info.StartupInfo = startup;
  info.StartupInfo.cb = sizeof info;
  std::vector<char> attribute_storage;
  std::vector<HANDLE> handles;
  for (HANDLE h : inherit) {
    if (h != nullptr && std::find(handles.begin(), handles.end(), h) == handles.end()) handles.push_back(h);
  }
  if (!handles.empty()) {
    // Exactly these handles reach the child: nothing else of the launcher's (sockets, files) does.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size);
    info.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!::InitializeProcThreadAttributeList(info.lpAttributeList, 1, 0, &size)) return fail(last_error_text());
    if (!::UpdateProcThreadAttribute(info.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const std::string text = last_error_text();
      ::DeleteProcThreadAttributeList(info.lpAttributeList);
      return fail(text);
    }
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION process{};
  const BOOL created = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                        handles.empty() ? FALSE : TRUE, flags | CREATE_UNICODE_ENVIRONMENT,
                                        const_cast<wchar_t*>(environment), folder,
                                        &info.StartupInfo, &process);
  const DWORD code = ::GetLastError();
  if (info.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!created) return fail(error_text(code));
  return process;
}

}  // namespace win32

namespace {

void close_handle(std::intptr_t& handle) {
  if (handle >= 0) {
    ::CloseHandle(as_handle(handle));
    handle = -1;
  }
}

SECURITY_ATTRIBUTES inheritable() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

Result<HANDLE> duplicate_inheritable(HANDLE source) {
  HANDLE out = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &out, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return fail(last_error_text());
  }
  return out;
}

// The environment block: "name=value" texts, sorted by name without regard to case as Windows keeps
// them, each ended by a zero and the block by one more.
std::wstring environment_block(const ProcessEnvironment& environment) {
  std::vector<std::wstring> entries;
  for (const auto& [name, value] : environment.entries()) entries.push_back(win32::widen(name + "=" + value));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const auto name = [](const std::wstring& e) { return std::wstring_view(e).substr(0, e.find(L'=')); };
    return ::CompareStringOrdinal(name(a).data(), static_cast<int>(name(a).size()), name(b).data(),
                                  static_cast<int>(name(b).size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// A pipe whose reading end (the launcher's) supports overlapped reads, so that the asynchronous
// wrapper can wait on it through the runtime: an anonymous pipe cannot. The child's end is plain.
Result<std::pair<HANDLE, HANDLE>> output_pipe() {
  static std::atomic<unsigned> counter{0};
  unsigned char nonce[8];
  fill_random(nonce, sizeof nonce);
  std::string hex;
  for (unsigned char b : nonce) hex += fmt::format("{:02x}", b);
  const std::wstring name = win32::widen(
      fmt::format("\\\\.\\pipe\\quillbrook-{}-{}-{}", ::GetCurrentProcessId(), counter.fetch_add(1), hex));
  Handle read(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
                                 65536, 0, nullptr));
  if (!read) return fail(last_error_text());
  SECURITY_ATTRIBUTES sa = inheritable();
  Handle write(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write) return fail(last_error_text());
  return std::pair<HANDLE, HANDLE>{read.release(), write.release()};
}

// A blocking read from the overlapped end of an output pipe; 0 at the end.
Result<std::size_t> read_pipe(HANDLE pipe, char* into, std::size_t size) {
  OVERLAPPED overlapped{};
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return fail(last_error_text());
  overlapped.hEvent = event.get();
  DWORD got = 0;
  if (!::ReadFile(pipe, into, static_cast<DWORD>(size), nullptr, &overlapped) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(error_text(code));
  }
  if (!::GetOverlappedResult(pipe, &overlapped, &got, TRUE)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(error_text(code));
  }
  return static_cast<std::size_t>(got);
}

std::optional<ExitStatus> exit_status_of(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
  ExitStatus status;
  status.code = static_cast<std::int64_t>(code);
  return status;
}

}  // namespace

// ---- OutputFile ------------------------------------------------------------------------------------

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, Mode mode) {
  // Append-only access: every write lands at the end, the child's through its duplicate too.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           mode == Mode::Truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_error_text());
  return OutputFile(from_handle(h));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    close_handle(handle_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() { close_handle(handle_); }

Result<OutputFile> OutputFile::duplicate() const {
  HANDLE out = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), as_handle(handle_), ::GetCurrentProcess(), &out, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return fail(last_error_text());
  }
  return OutputFile(from_handle(out));
}

Result<void> OutputFile::write_all(std::string_view bytes) { return win32::write_all(as_handle(handle_), bytes); }

Result<void> OutputFile::sync() {
  if (!::FlushFileBuffers(as_handle(handle_))) return fail(last_error_text());
  return {};
}

Result<std::uint64_t> OutputFile::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(as_handle(handle_), &size)) return fail(last_error_text());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<void> OutputFile::close() {
  if (handle_ < 0) return {};
  HANDLE h = as_handle(handle_);
  handle_ = -1;
  if (!::CloseHandle(h)) return fail(last_error_text());
  return {};
}

// ---- ChildProcess ----------------------------------------------------------------------------------

// Moves and the destructor: platform/child_process.cpp.

void ChildProcess::reset() noexcept {
  if (pid_ != 0 && !detached_) kill();
  close_handle(stdin_);
  close_handle(stdout_);
  close_handle(pidfd_);
  pid_ = 0;
}

Result<void> ChildProcess::write_stdin(std::string_view bytes) {
  if (stdin_ < 0) return fail(error_text(ERROR_INVALID_HANDLE));
  return win32::write_all(as_handle(stdin_), bytes);
}

void ChildProcess::close_stdin() { close_handle(stdin_); }

std::intptr_t ChildProcess::release_stdout_pipe() {
  const std::intptr_t h = stdout_;
  stdout_ = -1;
  return h;
}

Result<std::optional<std::string>> ChildProcess::read_stdout_line() {
  if (stdout_ < 0 && !stdout_ended_) return fail(error_text(ERROR_INVALID_HANDLE));
  for (;;) {
    if (auto line = take_output_line(line_buffer_, stdout_ended_)) return line;
    if (stdout_ended_) return std::optional<std::string>();
    char buffer[8192];
    auto n = read_pipe(as_handle(stdout_), buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (*n == 0) {
      stdout_ended_ = true;
      close_handle(stdout_);
    } else {
      line_buffer_.append(buffer, *n);
    }
  }
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pidfd_ < 0) return fail(error_text(ERROR_INVALID_HANDLE));
  const DWORD waited = ::WaitForSingleObject(as_handle(pidfd_), 0);
  if (waited == WAIT_TIMEOUT) return std::optional<ExitStatus>();
  if (waited != WAIT_OBJECT_0) return fail(last_error_text());
  status_ = exit_status_of(as_handle(pidfd_));
  if (!status_) return fail(last_error_text());
  return status_;
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  if (pidfd_ < 0) return fail(error_text(ERROR_INVALID_HANDLE));
  if (::WaitForSingleObject(as_handle(pidfd_), INFINITE) != WAIT_OBJECT_0) return fail(last_error_text());
  auto done = try_wait();
  if (!done) return fail(done.error());
  return **done;
}

void ChildProcess::kill() {
  if (pid_ == 0 || status_ || pidfd_ < 0) return;
  // Through the process handle: it can never reach a process that reused the id.
  ::TerminateProcess(as_handle(pidfd_), 1);
  ::WaitForSingleObject(as_handle(pidfd_), INFINITE);
  status_ = exit_status_of(as_handle(pidfd_)).value_or(ExitStatus{1, 0});
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.find_first_of("/\\") != std::string_view::npos) return path_from_utf8(name);
  const auto is_file = [](const std::filesystem::path& p) {
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  };
  // A name without an extension is tried with each program extension of PATHEXT.
  std::vector<std::string> extensions{""};
  if (path_from_utf8(name).extension().empty()) {
    const std::string pathext = environment_variable("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    std::size_t start = 0;
    while (start <= pathext.size()) {
      const std::size_t end = std::min(pathext.find(';', start), pathext.size());
      if (end > start) extensions.push_back(pathext.substr(start, end - start));
      start = end + 1;
    }
  }
  const std::string path = environment_variable("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(';', start), path.size());
    std::string folder = path.substr(start, end - start);
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
    // A relative entry would run whatever the current folder holds.
    if (!folder.empty() && is_absolute_path(path_from_utf8(folder))) {
      for (const auto& extension : extensions) {
        auto candidate = path_from_utf8(folder) / path_from_utf8(std::string(name) + extension);
        if (is_file(candidate)) return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<ChildProcess> spawn_process(const ProcessSpec& spec) {
  auto started = spawn_process_by_steps(spec);
  if (!started) return fail(std::move(started.error().text));
  return std::move(*started);
}

std::expected<ChildProcess, SpawnFailure> spawn_process_by_steps(const ProcessSpec& spec) {
  auto failed = [](std::string text, SpawnFailure::Step step = SpawnFailure::Step::Start) {
    return std::unexpected(SpawnFailure{step, std::move(text)});
  };
  // A relative program is the one the launcher sees from its own current folder.
  std::filesystem::path program = spec.program;
  if (program.is_relative()) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(program, ec);
    if (!ec) program = std::move(absolute);
  }

  // The child's ends, closed here once the child has its own copies.
  std::vector<Handle> child_ends;
  HANDLE child_std[3] = {nullptr, nullptr, nullptr};
  Handle stdin_write;
  Handle stdout_read;

  const StdioMode modes[3] = {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
  const OutputFile* files[3] = {nullptr, spec.stdout_file.get(), spec.stderr_file.get()};
  const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE null_device = nullptr;
  for (int i = 0; i < 3; ++i) {
    switch (modes[i]) {
      case StdioMode::Inherit: {
        HANDLE own = ::GetStdHandle(std_ids[i]);
        if (own == nullptr || own == INVALID_HANDLE_VALUE) break;
        auto dup = duplicate_inheritable(own);
        // A standard handle that cannot be passed on leaves the child without that stream.
        if (!dup) break;
        child_ends.emplace_back(*dup);
        child_std[i] = *dup;
        break;
      }
      case StdioMode::Null: {
        if (null_device == nullptr) {
          SECURITY_ATTRIBUTES sa = inheritable();
          Handle device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                      OPEN_EXISTING, 0, nullptr));
          if (!device) return failed(last_error_text());
          null_device = device.get();
          child_ends.push_back(std::move(device));
        }
        child_std[i] = null_device;
        break;
      }
      case StdioMode::Pipe: {
        if (i == 2) return failed(error_text(ERROR_INVALID_PARAMETER));
        if (i == 0) {
          HANDLE read = nullptr;
          HANDLE write = nullptr;
          SECURITY_ATTRIBUTES sa = inheritable();
          if (!::CreatePipe(&read, &write, &sa, 0)) return failed(last_error_text());
          child_ends.emplace_back(read);
          stdin_write.reset(write);
          ::SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
          child_std[0] = read;
        } else {
          auto pipe = output_pipe();
          if (!pipe) return failed(pipe.error());
          stdout_read.reset(pipe->first);
          child_ends.emplace_back(pipe->second);
          child_std[1] = pipe->second;
        }
        break;
      }
      case StdioMode::File: {
        if (files[i] == nullptr || !files[i]->is_open()) return failed(error_text(ERROR_INVALID_HANDLE));
        auto dup = duplicate_inheritable(as_handle(files[i]->native_handle()));
        if (!dup) return failed(dup.error());
        child_ends.emplace_back(*dup);
        child_std[i] = *dup;
        break;
      }
    }
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_std[0];
  startup.hStdOutput = child_std[1];
  startup.hStdError = child_std[2];

  // The job object comes first, so that the game never runs a single instruction without its limit:
  // the process is created suspended, joins the job, and only then starts.
  Handle job;
  if (spec.memory_limit_bytes) {
    job.reset(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return failed(last_error_text(), SpawnFailure::Step::MemoryLimit);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
    limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limit.ProcessMemoryLimit = static_cast<SIZE_T>(*spec.memory_limit_bytes);
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limit, sizeof limit)) {
      return failed(last_error_text(), SpawnFailure::Step::MemoryLimit);
    }
  }

  std::wstring line = win32::command_line(program, spec.arguments);
  const std::wstring environment = environment_block(spec.environment);
  const std::wstring folder = spec.working_folder ? spec.working_folder->native() : std::wstring();
  DWORD flags = CREATE_NO_WINDOW;
  if (job) flags |= CREATE_SUSPENDED;
  std::vector<HANDLE> inherit(child_std, child_std + 3);
  auto created = win32::create_process(program, line, flags, environment.c_str(),
                                       spec.working_folder ? folder.c_str() : nullptr, startup, inherit);
  if (!created) return failed(created.error());
  Handle process(created->hProcess);
  Handle thread(created->hThread);
  child_ends.clear();

  if (job) {
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
      const std::string text = last_error_text();
      ::TerminateProcess(process.get(), 1);
      ::WaitForSingleObject(process.get(), INFINITE);
      return failed(text, SpawnFailure::Step::MemoryLimit);
    }
    // The job lives on with its process after this handle closes.
    ::ResumeThread(thread.get());
  }

  ChildProcess child;
  child.pid_ = static_cast<std::uint32_t>(created->dwProcessId);
  child.pidfd_ = from_handle(process.release());
  child.stdin_ = stdin_write ? from_handle(stdin_write.release()) : -1;
  child.stdout_ = stdout_read ? from_handle(stdout_read.release()) : -1;
  return child;
}

// Windows runs any file as a program by its extension; there is nothing to mark.
Result<void> make_owner_executable(const std::filesystem::path&) { return {}; }

}  // namespace qb::platform
