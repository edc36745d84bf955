# The include folders of the small tree's targets: the engine links the pipeline's library, whose
# public folder pipeline/ lets a header the engine includes name a pipeline header bare.
set(search_engine "." "pipeline")
set(search_pipeline "." "pipeline")
