#include "platform/shell/renderer_recovery.h"

namespace corvelle::shell {

RendererWatch::RendererWatch(int reloads, Clock::duration span) : reloads_(reloads), span_(span) {}

RendererRecovery RendererWatch::rendererEnded(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= span_) {
    ends_.pop_front();
  }
  ends_.push_back(now);
  // The stopped page's own "Reload" is one more try: an end soon after it shows the page again.
  return static_cast<int>(ends_.size()) > reloads_ ? RendererRecovery::showStoppedPage
                                                   : RendererRecovery::reload;
}

}  // namespace corvelle::shell
