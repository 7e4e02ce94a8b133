#include "cmd/zelk-miner/service/upload_routes.h"

#include <string>

#include "cmd/zelk-miner/service/upload_server.h"

namespace zelk::miner {
namespace {

class UploadRoutesStandIn final : public UploadRoutes {
 public:
  void Register(http::ServeMux& mux, Miner&) override {
    for (const char* pattern :
         {"POST /upload", "POST /sign-batch", "GET /upload/resume", "GET /shards/{name}"}) {
      const std::string text = std::string(pattern) + " is not available in this build";
      mux.Handle(pattern, [text](http::ResponseWriter& w, http::ServerRequest&) {
        WriteJSON(w, 501, {{"error", text}});
      });
    }
  }
};

}  // namespace

std::unique_ptr<UploadRoutes> NewUploadRoutesStandIn() {
  return std::make_unique<UploadRoutesStandIn>();
}

}  // namespace zelk::miner
