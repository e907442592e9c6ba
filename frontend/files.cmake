# The files of the page's multi-file build, relative to its root. Names are
# fixed (no content hashes): the window serves them under these names.
# scripts/build.mjs fails when the build makes any other set.
set(TOLVAR_PAGE_FILES
  index.html
  assets/index.js
  assets/index.css
  assets/nunito-latin-400-normal.woff2
  assets/startup-loading.gif
)
