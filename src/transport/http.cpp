#include "transport/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace zu::transport {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Where an answer's body goes, the handle that receives it and how much it may hold.
struct BodySink {
  std::string* body;
  CURL* handle;
  uint64_t limit;
  bool tooLarge = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  try {
    if (sink->body->empty()) {
      // Room for the announced length at once, rather than growing a large
      // answer step by step (each step a copy); a claim beyond the answer's
      // bound is not trusted (and the transfer would end there anyway).
      curl_off_t length = -1;
      if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
        sink->body->reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(length), sink->limit)));
      }
    }
    if (n > sink->limit - sink->body->size()) {
      sink->tooLarge = true;
      return 0;  // libcurl then ends the transfer with a write error
    }
    sink->body->append(data, n);
  } catch (...) {
    return 0;  // libcurl then ends the transfer with a write error
  }
  return n;
}

// A size in the largest whole binary unit that divides it ("256 MiB").
std::string SizeText(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + kUnits[unit];
}

// The run's one libcurl handle. Built on first use, so a run that makes no
// request pays nothing for it; curl_easy_reset between requests keeps the
// handle's live connections and caches.
class Client {
 public:
  static Client& Get() {
    static Client client;
    return client;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  CURL* Handle() { return handle_; }
  bool Ready() const { return ready_; }

 private:
  Client() {
    ready_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (ready_) handle_ = curl_easy_init();
    ready_ = ready_ && handle_ != nullptr;
  }
  ~Client() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    curl_global_cleanup();
  }

  CURL* handle_ = nullptr;
  bool ready_ = false;
};

class HeaderList {
 public:
  ~HeaderList() { curl_slist_free_all(list_); }
  bool Add(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* Get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

int ReportProgress(void* user, curl_off_t receive_total, curl_off_t received, curl_off_t send_total, curl_off_t sent) {
  const auto& request = *static_cast<const Request*>(user);
  auto u = [](curl_off_t n) { return n > 0 ? static_cast<uint64_t>(n) : uint64_t{0}; };
  request.progress(u(sent), u(send_total), u(received), u(receive_total));
  return 0;
}

bool IsHeaderSafe(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

Limits& ExchangeLimits() {
  static Limits limits;
  return limits;
}

std::string_view MethodName(Method m) {
  switch (m) {
    case Method::kGet: return "GET";
    case Method::kPost: return "POST";
    case Method::kPut: return "PUT";
    case Method::kDelete: return "DELETE";
    case Method::kPatch: return "PATCH";
  }
  return "GET";
}

const std::string* Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualNoCase(n, name)) return &v;
  }
  return nullptr;
}

void Request::SetHeader(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (EqualNoCase(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

Result<Response> Send(const Request& request) {
  const std::string what = std::string(MethodName(request.method)) + " \"" + request.url + "\": ";
  Client& client = Client::Get();
  if (!client.Ready()) return Fail(what + "the HTTP client could not be initialised");
  CURL* h = client.Handle();
  curl_easy_reset(h);

  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !IsHeaderSafe(name) || !IsHeaderSafe(value) || name.find(':') != std::string::npos) {
      return Fail(what + "invalid header " + name);
    }
    // libcurl drops a header written "Name:"; "Name;" sends it with an empty value.
    if (!headers.Add(value.empty() ? name + ";" : name + ": " + value)) return Fail(what + "out of memory");
  }
  // No headers of libcurl's own choosing beyond Host and Content-Length.
  for (const char* line : {"Accept:", "Content-Type:", "Expect:"}) {
    if (!headers.Add(line)) return Fail(what + "out of memory");
  }

  char reason[CURL_ERROR_SIZE] = {0};
  Response response;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, reason);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.Get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  BodySink sink{&response.body, h, request.maxAnswerBytes};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // Only the service's own addresses are requested; a redirect is not followed.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (request.progress) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ReportProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  // A stalled exchange ends; one that keeps moving has no time bound. Less
  // than a byte a second over the stall time counts as no progress.
  const Limits limits = ExchangeLimits();
  // An announced length over the bound is refused before the body comes.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxAnswerBytes));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count() * 1000));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));

  static const std::string kEmpty;
  const std::string* body = request.body ? &*request.body : nullptr;
  // Requests that normally carry a body always say how long it is (0 when absent).
  if (body == nullptr &&
      (request.method == Method::kPost || request.method == Method::kPut || request.method == Method::kPatch)) {
    body = &kEmpty;
  }
  if (request.method == Method::kGet && body == nullptr) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (body != nullptr) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    }
    if (request.method != Method::kPost) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(MethodName(request.method)).c_str());
    }
  }

  CURLcode rc = curl_easy_perform(h);
  // The handle keeps pointers into this call's buffers; drop them before they go away.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  if (rc != CURLE_OK) {
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
      return Fail(what + "the answer is larger than " + SizeText(request.maxAnswerBytes));
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      curl_off_t connected = 0;
      curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
      if (connected == 0) {
        return Fail(what + "no connection within " + std::to_string(limits.connect.count()) + " seconds");
      }
      return Fail(what + "stalled: nothing received for " + std::to_string(limits.stall.count()) + " seconds");
    }
    std::string text = reason[0] != '\0' ? std::string(reason) : std::string(curl_easy_strerror(rc));
    return Fail(what + text);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace zu::transport
