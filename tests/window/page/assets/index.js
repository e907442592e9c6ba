// A stand-in for the window's page in the window tests: the title bar, the
// loading cover and the frame, with the ids, classes and calls of the real
// page.
const call = method =>
  window.native ? window.native[method]() : Promise.reject(new Error("no window.native"));

document.getElementById("root").innerHTML = `
  <div class="window" id="window">
    <div class="titlebar">
      <div class="logo"><img alt=""></div>
      <div class="title" data-drag-region>Tolvar</div>
      <button id="minimise"><i class="fa-solid fa-window-minimize"></i></button>
      <button id="maximise"><i class="fa-solid fa-expand"></i></button>
      <button id="close"><i class="fa-solid fa-xmark"></i></button>
    </div>
    <div class="content"><div id="loading"><div><img alt=""></div></div></div>
  </div>`;

let maximised = false;
const glyph = () => {
  document.querySelector("#maximise > i").className = maximised ? "fa-regular fa-window-restore" : "fa-solid fa-expand";
};
const toggle = () => {
  call(maximised ? "WindowUnmaximise" : "WindowMaximise");
  maximised = !maximised;
  glyph();
};
addEventListener("resize", () => {
  maximised = innerWidth === screen.availWidth && innerHeight === screen.availHeight;
  glyph();
});
document.getElementById("minimise").addEventListener("click", () => call("WindowMinimise"));
document.getElementById("maximise").addEventListener("click", toggle);
document.getElementById("close").addEventListener("click", () => call("Quit"));
const title = document.querySelector(".title");
title.addEventListener("mousedown", e => {
  if (e.button !== 0 || e.detail !== 1) return;
  e.preventDefault();
  call("StartDrag");
});
title.addEventListener("dblclick", toggle);

call("Data").then(data => {
  document.querySelector(".logo img").src = new URL(data.app).origin + "/logo.svg";
  const frame = document.createElement("iframe");
  frame.id = "app";
  frame.src = data.app + "?" + new URLSearchParams({service: JSON.stringify(data.service)});
  frame.addEventListener("load", () => document.getElementById("loading")?.remove());
  document.querySelector(".content").append(frame);
});
