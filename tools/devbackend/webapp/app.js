// The stand-in web application: the part of the service's web application
// that talks to the local client, as plain pages for development. It reads
// the client's state from the "service" query parameter that the window
// hands over, asks the local service for it again, and plays and stops the
// stand-in backend's games through the local service.
//
// Query parameters:
//   service  the client's state as JSON: {"version":{"name","code"},
//            "install","open_time","need_update"}
//   local    the local service's address, a loopback http address such as
//            http://127.0.0.1:14299 (default http://127.0.0.1:14201)
//
// config.js, loaded before this file, sets window.standIn: the bearer token
// the stand-in backend takes and the games it lends accounts for.
"use strict";

(() => {
  const DEFAULT_LOCAL = "http://127.0.0.1:14201";
  const LOOPBACK = new Set(["127.0.0.1", "localhost", "[::1]"]);
  // The local service's error numbers and their words.
  const ERRORS = new Map([
    [1, "Unknown error"],
    [2, "Service connect failed"],
    [3, "Service need update"],
    [4, "Last version already"],
    [5, "Update failed"],
  ]);
  const LAUNCHERS = new Map([
    ["PLAY_LAUNCHER_STEAM", "Steam"],
    ["PLAY_LAUNCHER_SOCIAL_CLUB", "Rockstar Games Launcher"],
  ]);
  const KINDS = new Map([
    ["steam", "Steam"],
    ["rockstar", "Rockstar Games Launcher"],
  ]);

  const settings = window.standIn || { token: "", games: [] };
  const params = new URLSearchParams(window.location.search);
  const $ = (id) => document.getElementById(id);

  // The local service's origin from the "local" parameter: only a loopback
  // http address, so that the bearer token never leaves the machine.
  function localAddress(text) {
    if (text === null) return { address: DEFAULT_LOCAL };
    let url;
    try {
      url = new URL(text);
    } catch {
      url = null;
    }
    if (
      !url ||
      url.protocol !== "http:" ||
      !LOOPBACK.has(url.hostname) ||
      url.username ||
      url.password ||
      url.pathname !== "/" ||
      url.search ||
      url.hash
    ) {
      return {
        address: DEFAULT_LOCAL,
        problem: `The local parameter "${text}" is not a loopback http address such as http://127.0.0.1:14299; using ${DEFAULT_LOCAL}.`,
      };
    }
    return { address: url.origin };
  }

  const isObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);

  // What is wrong with a state record, or "" when nothing is.
  function stateProblem(s) {
    if (!isObject(s)) return "it is not a JSON object";
    const wrong = [];
    const v = s.version;
    if (!isObject(v) || typeof v.name !== "string" || !Number.isInteger(v.code)) {
      wrong.push('"version" is not {"name": text, "code": whole number}');
    }
    if (typeof s.install !== "boolean") wrong.push('"install" is not true or false');
    if (!Number.isInteger(s.open_time) || s.open_time < 0) wrong.push('"open_time" is not a whole number of seconds');
    if (typeof s.need_update !== "boolean") wrong.push('"need_update" is not true or false');
    return wrong.join("; ");
  }

  // The "service" parameter as {state} or {problem}.
  function serviceParameter() {
    const text = params.get("service");
    if (text === null) return { problem: "No service parameter: the window did not tell the client's state." };
    let state;
    try {
      state = JSON.parse(text);
    } catch (e) {
      return { problem: `The service parameter is not JSON (${e.message}).` };
    }
    const problem = stateProblem(state);
    if (problem) return { problem: `The service parameter is not a client state: ${problem}.` };
    return { state };
  }

  // An answer of the local service in words when it is an error: an error
  // envelope, a refusal of the backend passed through, or an HTTP failure.
  // "" when the answer is none of these.
  function errorWords(status, body, text) {
    if (isObject(body)) {
      if (typeof body.error === "number" && body.error !== 0) {
        const words = ERRORS.get(body.error) || body.message || "Error";
        return `${words} (error ${body.error})`;
      }
      if (typeof body.error === "string" && body.error) return `${body.error} (HTTP ${status})`;
      if ((typeof body.code === "number" && body.code !== 0) || body.reason) {
        const what = [body.reason, body.code ? `code ${body.code}` : ""].filter(Boolean).join(", ");
        return `Refused by the backend: ${body.message || body.reason || "no message"} (${what})`;
      }
    }
    if (status < 200 || status > 299) {
      const said = text.trim();
      return `HTTP ${status}${said ? ": " + said : ""}`;
    }
    if (body === undefined) return `The answer is not JSON: ${text.slice(0, 200)}`;
    return "";
  }

  // Sends a request to the local service; {ok, body, words} where words is
  // the error in words when ok is false.
  async function call(method, path, options = {}) {
    const headers = {};
    if (options.token !== undefined) headers.Authorization = `Bearer ${options.token}`;
    if (options.json !== undefined) headers["Content-Type"] = "application/json";
    let response;
    try {
      response = await fetch(local + path, {
        method,
        headers,
        body: options.json === undefined ? undefined : JSON.stringify(options.json),
        cache: "no-store",
      });
    } catch {
      return {
        ok: false,
        words: `No answer from the local service at ${local}: the client is not running, or it refused this page's origin.`,
      };
    }
    const text = await response.text();
    let body;
    try {
      body = JSON.parse(text);
    } catch {
      body = undefined;
    }
    const words = errorWords(response.status, body, text);
    return { ok: words === "", body, words };
  }

  function show(element, text, kind) {
    element.textContent = text;
    element.hidden = text === "";
    element.classList.remove("ok", "error");
    if (kind) element.classList.add(kind);
  }

  // Seconds since 1970 as a <time>; "—" for 0.
  function timeNode(seconds) {
    if (!seconds) return document.createTextNode("—");
    const date = new Date(seconds * 1000);
    const node = document.createElement("time");
    node.dateTime = date.toISOString();
    node.textContent = date.toLocaleString();
    return node;
  }

  function renderState(prefix, state) {
    const yesNo = (b) => (!state ? "—" : b ? "yes" : "no");
    $(`${prefix}-version`).textContent = state ? `${state.version.name} (code ${state.version.code})` : "—";
    $(`${prefix}-install`).textContent = yesNo(state && state.install);
    $(`${prefix}-open-time`).replaceChildren(timeNode(state ? state.open_time : 0));
    $(`${prefix}-need-update`).textContent = yesNo(state && state.need_update);
  }

  // The buttons follow the freshest state known: the local service's, else
  // the window's.
  function renderActions() {
    const state = localState || paramState;
    $("install").hidden = !state || state.install !== false;
    $("update").hidden = !state || state.need_update !== true;
  }

  async function refresh() {
    const button = $("refresh");
    button.disabled = true;
    const answer = await call("GET", "/app/");
    button.disabled = false;
    if (answer.ok) {
      const problem = stateProblem(answer.body);
      if (!problem) {
        localState = answer.body;
        show($("local-problem"), "");
        renderState("local", localState);
        renderActions();
        return;
      }
      answer.words = `The answer is not a client state: ${problem}.`;
    }
    localState = null;
    show($("local-problem"), answer.words, "error");
    renderState("local", null);
    renderActions();
  }

  async function install() {
    const button = $("install");
    button.disabled = true;
    show($("install-result"), "Installing…");
    const answer = await call("POST", "/app/install");
    button.disabled = false;
    if (!answer.ok) return show($("install-result"), answer.words, "error");
    const started = isObject(answer.body) && Number.isInteger(answer.body.data) ? answer.body.data : 0;
    const since = started ? ` (it had run since ${new Date(started * 1000).toLocaleString()})` : "";
    show($("install-result"), `Installed. The installed copy takes over from this service${since}.`, "ok");
    // The installed copy needs a moment to answer in its place.
    setTimeout(refresh, 3000);
  }

  function update() {
    const button = $("update");
    button.disabled = true;
    const bar = $("update-bar");
    const percent = $("update-percent");
    bar.value = 0;
    percent.textContent = "0 %";
    $("update-progress").hidden = false;
    show($("update-result"), "");
    let last = 0;
    let failed = false;
    let opened = false;
    const socket = new WebSocket(`${local.replace(/^http/, "ws")}/app/update`);
    socket.onopen = () => {
      opened = true;
    };
    socket.onmessage = (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        message = undefined;
      }
      if (isObject(message) && Number.isFinite(message.data)) {
        last = Math.max(0, Math.min(100, message.data));
        bar.value = last;
        percent.textContent = `${last} %`;
        return;
      }
      failed = true;
      const words = errorWords(200, message, String(event.data)) || `Unexpected message: ${String(event.data)}`;
      show($("update-result"), words, "error");
    };
    // The service ends the connection without a closing handshake, after
    // the last progress as after an error, which the browser reports as an
    // error too: only a connection that never opened has failed here.
    socket.onerror = () => {
      if (failed || opened) return;
      failed = true;
      show($("update-result"), `No update connection to the local service at ${local}.`, "error");
    };
    socket.onclose = () => {
      button.disabled = false;
      if (failed) return;
      if (last === 100) {
        show($("update-result"), "Update downloaded: the client hands over to the update executor and restarts.", "ok");
      } else {
        show($("update-result"), `The update connection ended at ${last} % without a result.`, "error");
      }
    };
  }

  function playAnswerWords(body) {
    if (!isObject(body)) return "Playing.";
    const launcher = LAUNCHERS.get(body.launcher) || body.launcher || "an unknown launcher";
    return `Playing: session ${body.session}, ${launcher}, ${body.type}`;
  }

  function stopAnswerWords(body) {
    const data = isObject(body) ? body.data : undefined;
    if (isObject(data) && typeof data.session === "string") return `Stopped session ${data.session}`;
    return `Stopped: ${JSON.stringify(data === undefined ? body : data)}`;
  }

  function gameRow(game) {
    const row = document.createElement("tr");
    row.dataset.game = game.id;
    const cell = (text, className) => {
      const td = document.createElement("td");
      td.textContent = text;
      if (className) td.className = className;
      row.append(td);
      return td;
    };
    cell(game.name);
    cell(KINDS.get(game.launcher) || game.launcher);
    cell(game.id);
    const buttons = cell("", "buttons");
    const result = cell("—", "answer");
    const play = document.createElement("button");
    play.type = "button";
    play.className = "play";
    play.textContent = "Play";
    const stop = document.createElement("button");
    stop.type = "button";
    stop.className = "stop";
    stop.textContent = "Stop";
    buttons.append(play, stop);

    const run = async (verb, options, words) => {
      play.disabled = stop.disabled = true;
      show(result, "Waiting for the local service…");
      const answer = await call("POST", `/game/${encodeURIComponent(game.id)}/${verb}`, options);
      play.disabled = stop.disabled = false;
      show(result, answer.ok ? words(answer.body) : answer.words, answer.ok ? "ok" : "error");
    };
    play.addEventListener("click", () => run("play", { token: settings.token, json: {} }, playAnswerWords));
    stop.addEventListener("click", () => run("stop", { token: settings.token }, stopAnswerWords));
    return row;
  }

  const chosen = localAddress(params.get("local"));
  const local = chosen.address;
  let localState = null;
  let paramState = null;

  $("local-address").textContent = local;
  if (chosen.problem) show($("local-warning"), chosen.problem, "error");

  const param = serviceParameter();
  if (param.problem) show($("param-problem"), param.problem, "error");
  paramState = param.state || null;
  renderState("param", paramState);
  renderActions();

  const list = $("game-list");
  if (!settings.games.length) {
    const row = document.createElement("tr");
    const td = document.createElement("td");
    td.colSpan = 5;
    td.textContent = "The stand-in backend lists no games.";
    row.append(td);
    list.append(row);
  }
  for (const game of settings.games) list.append(gameRow(game));

  $("refresh").addEventListener("click", refresh);
  $("install").addEventListener("click", install);
  $("update").addEventListener("click", update);
  refresh();
})();
