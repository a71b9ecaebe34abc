#include "embedding/flutter_view_controller.h"

#include <functional>
#include <iostream>
#include <utility>

namespace flutter {

FlutterViewController::FlutterViewController(int width, int height, const DartProject& project) {
  auto engine = std::make_unique<FlutterEngine>(project);
  if (!engine->Run()) {
    std::cerr << "Failed to create view controller." << std::endl;
    return;
  }
  auto view = std::make_unique<FlutterView>();
#ifdef _WIN32
  if (!view->CreateWindowFor(engine.get(), width, height)) {
    std::cerr << "Failed to create view controller." << std::endl;
    return;
  }
#endif
  engine_ = std::move(engine);
  view_ = std::move(view);
  engine_->view_ = view_.get();
}

FlutterViewController::~FlutterViewController() {
  if (!engine_) return;
  // Plugins may still ask their registrar for the view while being destroyed.
  engine_->ShutDown();
  engine_->view_ = nullptr;
  // The view's window goes before the engine it reports frames to.
  view_ = nullptr;
}

void FlutterViewController::ForceRedraw() {
  if (!engine_) return;
#ifdef _WIN32
  // Drawn from the message loop, as a real engine's frame arrives later.
  view_->RequestFrame();
#else
  engine_->OnFrameProduced();
#endif
}

}  // namespace flutter
