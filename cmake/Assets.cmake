# The embedded asset table built from the web UI's distribution folder.
set(NUVEL_ASSETS_GENERATED "")
