// Runs before the page's first frame: the module code comes later, so without this the window
// would show the built-in theme for a moment even when another one was chosen.
(function () {
  try {
    var id = localStorage.getItem("nuvel.theme") || "";
    if (!/^(dark|light)-(neutral|yellow|red|green|blue)$/.test(id)) return;
    var root = document.documentElement;
    root.setAttribute("data-theme", id);
    root.classList.toggle("dark", id.indexOf("dark-") === 0);
  } catch (e) {
    // no stored theme: the built-in one stays
  }
})();
