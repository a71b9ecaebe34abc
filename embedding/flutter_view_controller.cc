#include "embedding/flutter_view_controller.h"

#include <functional>
#include <utility>

namespace flutter {

FlutterViewController::FlutterViewController(int width, int height, const DartProject& project) {
  auto engine = std::make_unique<FlutterEngine>(project);
  if (!engine->Run()) return;
  engine_ = std::move(engine);
  view_ = std::make_unique<FlutterView>();
  engine_->view_ = view_.get();
}

FlutterViewController::~FlutterViewController() {
  if (!engine_) return;
  // Plugins may still ask their registrar for the view while being destroyed.
  engine_->ShutDown();
  engine_->view_ = nullptr;
}

void FlutterViewController::ForceRedraw() {
  if (!engine_) return;
  std::function<void()> callback = std::move(engine_->next_frame_callback_);
  engine_->next_frame_callback_ = nullptr;
  if (callback) callback();
}

}  // namespace flutter
