// Engine demonstration: an instruction slide with its next button, one go/no-go trial with
// a demo picture, and the outcome. Hold the left button on the click slide, wait for the
// picture, then let go.

#include "stimora/Stimora.h"
#include "velorin_core/paths.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path requireFile(const fs::path& path) {
  if (!fs::is_regular_file(path)) {
    throw std::runtime_error("Missing artwork file: " + path.string());
  }
  return path;
}

fs::path firstDemoPicture(const fs::path& images) {
  const fs::path folder = images / "Items_images_demos";
  if (!fs::is_directory(folder)) {
    throw std::runtime_error("Missing artwork folder: " + folder.string());
  }
  std::vector<fs::path> pictures;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".svg") {
      pictures.push_back(entry.path());
    }
  }
  if (pictures.empty()) {
    throw std::runtime_error("No demo picture (*.svg) in " + folder.string());
  }
  return *std::min_element(pictures.begin(), pictures.end());
}

void runDemo() {
  const fs::path images = paths::protocol_dir() / "Images";
  const fs::path click = requireFile(images / "slides" / "clic.svg");
  const fs::path release = requireFile(images / "slides" / "stop.svg");
  const fs::path next = requireFile(images / "buttons" / "next-bleu.svg");
  const fs::path picture = firstDemoPicture(images);

  Stimora engine;
  if (engine.init() != 1) {
    throw std::runtime_error("The presentation window could not be opened (is a display available?)");
  }
  engine.setBackgroundColor(255, 255, 255, 255);
  engine.displayUntilButtonClicked(click.string(), next.string(), 60'000);
  engine.setBackgroundColor(255, 255, 255, 255);
  const int code = engine.executeOneTest(1'000, 2'000, picture.string(), click.string(), 500);
  SPDLOG_INFO("Trial result code {}, response time {} ms", code, engine.responseTimeMS());
  if (code == 1) {
    engine.displayImageUntilUnClicked(release.string(), 10'000);
  }
  engine.displayImageFor(release.string(), 1'000);
  engine.cleanup();
}

} // namespace

int main() {
  try {
    runDemo();
    return 0;
  } catch (const std::exception& error) {
    SPDLOG_ERROR("{}", error.what());
    return 1;
  }
}
