#pragma once

// Registers the compiled pictures under ":/Quorvel/Resources/" (once per process).
void initQuorvelResources();
