/*
 * Registers the compiled picture resources at most once per process.
 */
#include "resources.h"

#include <QtGlobal>

static void registerPictures()
{
    Q_INIT_RESOURCE(quorvel);
}

void initQuorvelResources()
{
    static const bool done = (registerPictures(), true);
    Q_UNUSED(done);
}
