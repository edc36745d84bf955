// The steps over the DNG layer: reading a frame, merging, writing.

#include "engine/dngreader.h"
#include "engine/framerecord.h"
#include "engine/quorvelhelper.h"

int loadFrame(const std::wstring &, FrameRecord &, const DngOptions &) { return 100006; }

void frameOutputSize(const FrameRecord &, int &, int &) {}

bool QuorvelHelper::mergeFrames(RenderJob &, QString &message) {
  message = tr("merge dng failed");
  return false;
}

bool QuorvelHelper::writeResult(RenderJob &, QString &message) {
  message = tr("write dng failed");
  return false;
}
