// A stand-in for the update path's network: every request is answered from the test's script and
// recorded with the settings of the client that made it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_client.h"

namespace corvelle::testing {

// One answer: no response at all, or a status with a body that may fail to read.
struct HttpAnswer {
  std::optional<std::string> transportError;
  int status = 200;
  Result<std::string> body = std::string();
};

class FakeHttp {
 public:
  // The script; it must be set before the first request.
  std::function<HttpAnswer(const Url& url)> answer;
  // Set: no client can be made, with this error.
  std::optional<std::string> clientError;

  std::vector<http::ClientSettings> clients;  // one per client made (or refused)
  std::vector<std::string> requested;         // URLs in order
  std::vector<http::Headers> headers;
  std::vector<bool> bodiesRead;  // per response: whether the caller wanted its body

  http::ClientFactory factory() {
    return
        [this](const http::ClientSettings& settings) -> Result<std::unique_ptr<http::HttpClient>> {
          clients.push_back(settings);
          if (clientError) {
            return makeError(*clientError);
          }
          return std::unique_ptr<http::HttpClient>(std::make_unique<Client>(*this));
        };
  }

 private:
  class Client final : public http::HttpClient {
   public:
    explicit Client(FakeHttp& network) : network_(network) {}
    Result<http::Response> get(const Url& url, const http::Headers& headers,
                               const std::function<bool(int)>& wantsBody) override {
      network_.requested.push_back(url.href());
      network_.headers.push_back(headers);
      HttpAnswer answer = network_.answer(url);
      if (answer.transportError) {
        return makeError(*answer.transportError);
      }
      http::Response response;
      response.status = answer.status;
      const bool read = wantsBody(answer.status);
      network_.bodiesRead.push_back(read);
      if (read) {
        response.body = std::move(answer.body);
      }
      return response;
    }

   private:
    FakeHttp& network_;
  };
};

}  // namespace corvelle::testing
