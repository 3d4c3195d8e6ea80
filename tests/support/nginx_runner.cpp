/*
 * Runs nginx as a child process under a private temporary prefix. The constructor makes the prefix
 * with its logs and temp folders, writes any TLS files and picks a port; launch then writes
 * nginx.conf, spawns nginx and polls until the port accepts. terminate stops and reaps the child,
 * reconfigure is terminate followed by launch on the same port, and stop also removes the prefix,
 * which also makes a second stop do nothing. access_log waits for the log file to settle, and
 * body_bytes_sent sums its third field.
 */
#include "support/nginx_runner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so that nginx inherits the test's environment.
extern char** environ;

namespace knt::test {
namespace fs = std::filesystem;
namespace {

fs::path make_prefix() {
  const char* tmpdir = std::getenv("TMPDIR");
  // TMPDIR is used only when it is an absolute path.
  const fs::path base = (tmpdir && *tmpdir == '/') ? fs::path(tmpdir) : fs::path("/tmp");
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The pid plus a random number; create_directory returns false for a folder that already
    // exists, so a clash tries a new name, up to 100 times.
    fs::path candidate =
        base / ("knt-nginx-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) return candidate;
  }
  throw std::runtime_error("nginx runner: cannot create a temporary folder");
}

// Binds port 0 on loopback to learn a free port and closes the socket again; nginx binds that
// number later.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("nginx runner: no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// A successful TCP connect serves as the sign that nginx is serving.
bool accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool NginxRunner::available() { return ::access(kProgram, X_OK) == 0; }

NginxRunner::NginxRunner(NginxSite site) : site_(std::move(site)), prefix_(make_prefix()) {
  fs::create_directories(prefix_ / "logs");
  fs::create_directories(prefix_ / "temp");
  if (site_.tls) {
    std::ofstream(prefix_ / "server.crt") << site_.tls->certificate_pem;
    std::ofstream(prefix_ / "server.key") << site_.tls->key_pem;
  }
  // Picked once: reconfigure relaunches on this same port.
  port_ = free_port();
  try {
    launch();
  } catch (...) {
    stop();
    throw;
  }
}

void NginxRunner::launch() {
  write_config();
  const std::string prefix = prefix_.string() + "/";
  const std::string config = (prefix_ / "nginx.conf").string();
  const std::string errors = (prefix_ / "logs" / "error.log").string();
  // -e sends nginx's startup errors to the prefix's error log, which wait_until_serving puts into
  // its message.
  std::vector<std::string> words = {kProgram, "-p", prefix, "-c", config, "-e", errors};
  std::vector<char*> argv;
  // argv points into the strings of words, which stay alive until after posix_spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, kProgram, nullptr, nullptr, argv.data(), environ) != 0) {
    // Reset so that terminate, reached through stop, has no process to signal.
    pid_ = -1;
    throw std::runtime_error("nginx runner: cannot start nginx");
  }
  wait_until_serving();
}

void NginxRunner::terminate() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Gives nginx 10 s to exit on SIGTERM, checking every 10 ms without blocking; after that SIGKILL
  // and a blocking wait. The loop also ends when waitpid reports an error.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

NginxRunner::~NginxRunner() { stop(); }

std::string NginxRunner::url(std::string_view path) const {
  return std::string(site_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

void NginxRunner::write_config() const {
  const std::string p = prefix_.string();
  std::ostringstream conf;
  // daemon off keeps the master as the spawned child, so pid_ and waitpid refer to it; under root,
  // "user root" keeps the workers on root rather than nginx's default user. The log format puts
  // the body byte count third, which body_bytes_sent reads.
  conf << "daemon off;\nmaster_process on;\nworker_processes 2;\n"
       << (::geteuid() == 0 ? "user root;\n" : "") << "pid " << p << "/nginx.pid;\n"
       << "error_log " << p << "/logs/error.log notice;\n"
       << "events { worker_connections 512; }\n"
       << "http {\n"
       << "  log_format bytes '$request_method $status $body_bytes_sent $server_protocol "
          "\"$http_range\"';\n"
       << "  access_log " << p << "/logs/access.log bytes;\n"
       << "  client_body_temp_path " << p << "/temp;\n  proxy_temp_path " << p << "/temp;\n"
       << "  fastcgi_temp_path " << p << "/temp;\n  uwsgi_temp_path " << p << "/temp;\n"
       << "  scgi_temp_path " << p << "/temp;\n"
       << "  sendfile on;\n  keepalive_requests 10000;\n"
       << "  types { application/octet-stream bin; }\n  default_type application/octet-stream;\n"
       << "  server {\n";
  if (site_.tls) {
    conf << "    listen 127.0.0.1:" << port_ << " ssl http2;\n"
         << "    ssl_certificate " << p << "/server.crt;\n"
         << "    ssl_certificate_key " << p << "/server.key;\n";
  } else {
    conf << "    listen 127.0.0.1:" << port_ << ";\n";
  }
  // location_directives goes into "location / { }" verbatim, so it must be complete directives
  // with their semicolons.
  conf << "    root " << site_.root.string() << ";\n"
       << "    location / { " << site_.location_directives << " }\n"
       << "  }\n}\n";
  std::ofstream(prefix_ / "nginx.conf") << conf.str();
}

void NginxRunner::wait_until_serving() const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // The child has exited before serving; its error log is put into the message.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      throw std::runtime_error("nginx runner: nginx ended: " +
                               read_text(prefix_ / "logs" / "error.log"));
    }
    if (accepts(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("nginx runner: nginx does not accept connections");
}

void NginxRunner::reconfigure(std::string location_directives) {
  // A restart on the same port: every later connection is served by the new configuration,
  // which a reload (whose old workers finish what they hold) cannot promise at a given moment.
  site_.location_directives = std::move(location_directives);
  // The old master goes first so that the new one can bind the same port.
  terminate();
  launch();
}

std::vector<std::string> NginxRunner::access_log(size_t at_least) const {
  const auto read_lines = [this] {
    std::vector<std::string> lines;
    std::istringstream text(read_text(prefix_ / "logs" / "access.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  };
  // Rereads the log every 50 ms for up to 5 s and stops once two reads in a row have the same
  // count and that count is at least at_least. With at_least 2 and reads of 1, 2 and 2 lines, the
  // third read ends the wait with 2 lines; at the deadline it returns whatever the last read
  // found.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<std::string> lines = read_lines();
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> again = read_lines();
    if (again.size() == lines.size() && lines.size() >= at_least) break;
    lines = std::move(again);
  }
  return lines;
}

uint64_t NginxRunner::body_bytes_sent(size_t at_least) const {
  uint64_t total = 0;
  for (const std::string& line : access_log(at_least)) {
    std::istringstream words(line);
    std::string method, status;
    uint64_t bytes = 0;
    // From a line "GET 206 1000 HTTP/1.1 \"bytes=0-999\"" this adds 1000; a line whose first three
    // words do not parse adds nothing.
    if (words >> method >> status >> bytes) total += bytes;
  }
  return total;
}

void NginxRunner::stop() {
  terminate();
  std::error_code ec;
  // The error code swallows removal failures; clearing prefix_ makes a later stop, as from the
  // destructor, skip removal, and terminate does nothing once pid_ is -1.
  if (!prefix_.empty()) fs::remove_all(prefix_, ec);
  prefix_.clear();
}

}  // namespace knt::test
