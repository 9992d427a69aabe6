// The Today page, live: every event carries today's state, read through the signed-in
// role; the page is rebuilt from it with text nodes only, so no record text is ever markup.
"use strict";
(function () {
  const kBands = ["LOW", "NORMAL", "SLIGHT", "HIGH"];
  const kSilentSeconds = 600;
  const kLongAgoSeconds = 86400;
  let receivedAt = Date.now();
  let shownKeys = null;

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  // "25 min", "2 h 5 min".
  function spanText(seconds) {
    const minutes = Math.floor(seconds / 60);
    if (minutes < 60) return minutes + " min";
    return Math.floor(minutes / 60) + " h " + (minutes % 60) + " min";
  }

  function heardLine(seconds) {
    if (seconds >= kLongAgoSeconds) return "Last heard from " + Math.floor(seconds / 86400) + " days ago";
    if (seconds >= kSilentSeconds) return "No records for " + spanText(seconds);
    return "Heard from " + (seconds < 60 ? "just now" : spanText(seconds) + " ago");
  }

  function showHeard() {
    const passed = Math.floor((Date.now() - receivedAt) / 1000);
    for (const heard of document.querySelectorAll(".heard")) {
      const seconds = Number(heard.dataset.heard) + passed;
      heard.textContent = heardLine(seconds);
      heard.classList.toggle("silent", seconds >= kSilentSeconds);
    }
  }

  function tile(door, picked) {
    const section = element("section", "tile");
    const title = element("h2");
    const link = element("a", "", door.station);
    link.href = "/door?station=" + encodeURIComponent(door.station) + "&date=" + picked;
    title.appendChild(link);
    section.appendChild(title);
    const bands = element("div", "bands");
    door.bands.forEach(function (count, i) {
      const cell = element("span", "band-cell");
      cell.appendChild(element("span", "band-name", kBands[i]));
      const band = element("span", "band band-" + kBands[i].toLowerCase(), String(count));
      band.title = kBands[i];
      cell.appendChild(band);
      bands.appendChild(cell);
    });
    section.appendChild(bands);
    section.appendChild(element("div", "total", "Total " + door.total));
    section.appendChild(element("div", "last", "Last reading " + door.last));
    const heard = element("div", "heard");
    heard.dataset.heard = String(door.heard);
    section.appendChild(heard);
    return section;
  }

  function bandClass(status) {
    return kBands.indexOf(status) >= 0 ? "band-" + status.toLowerCase() : "band-none";
  }

  function show(state) {
    receivedAt = Date.now();
    // A new day comes as one event: heading, note, link and tiles change together.
    const heading = "Today, " + state.date;
    document.querySelector("main h1").textContent = heading;
    document.title = heading + " — Meridal site";
    document.getElementById("zone").textContent = state.zone;
    const download = document.getElementById("download");  // none on a wall screen
    if (download) download.href = "/download?date=" + state.picked;
    const banner = document.getElementById("high-banner");
    banner.textContent = state.high + " HIGH " + (state.high === 1 ? "reading" : "readings") + " today";
    banner.classList.toggle("quiet", state.high === 0);
    const tiles = document.getElementById("tiles");
    tiles.replaceChildren(...state.doors.map(function (door) { return tile(door, state.picked); }));
    if (state.doors.length === 0) tiles.appendChild(element("p", "hint", "No readings yet today."));
    const keys = new Set();
    const rows = state.rows.map(function (row) {
      const key = [row.station, row.time, row.temp, row.status].join("\u0000");
      keys.add(key);
      const tr = element("tr", bandClass(row.status));
      if (shownKeys && !shownKeys.has(key)) tr.classList.add("fresh");
      for (const text of [row.station, row.time, row.temp, row.status, row.name])
        tr.appendChild(element("td", "", text));
      return tr;
    });
    shownKeys = keys;
    document.getElementById("newest").replaceChildren(...rows);
    showHeard();
    document.dispatchEvent(new CustomEvent("today-state", { detail: state }));
  }

  function twoDigits(number) {
    return String(number).padStart(2, "0");
  }

  // The stream: after any end of it, "not live since" the moment it was lost, and a new one
  // after 1 s, 2 s, 4 s … 15 s; the sign-in page only once /alive says the session ended.
  const kFirstDelay = 1000;
  const kLongestDelay = 15000;
  let delay = kFirstDelay;

  function live() {
    return document.getElementById("live");
  }

  function signIn() {
    window.location.assign("/sign-in");
  }

  function lost() {
    const shown = live();
    if (!shown.classList.contains("lost")) {
      const at = new Date();
      shown.textContent = "not live since " + twoDigits(at.getHours()) + ":" +
          twoDigits(at.getMinutes()) + ":" + twoDigits(at.getSeconds());
      shown.classList.remove("on");
      shown.classList.add("lost");
    }
    const wait = delay;
    delay = Math.min(delay * 2, kLongestDelay);
    setTimeout(retry, wait);
  }

  function retry() {
    fetch("/alive", { cache: "no-store", credentials: "same-origin" }).then(function (answer) {
      if (answer.status === 401) signIn();
      else if (answer.status === 204) connect();
      else lost();
    }, lost);
  }

  function connect() {
    const events = new EventSource("/events");
    events.addEventListener("today", function (event) {
      const shown = live();
      shown.textContent = "live";
      shown.classList.remove("lost");
      shown.classList.add("on");
      delay = kFirstDelay;
      show(JSON.parse(event.data));
    });
    events.addEventListener("signed-out", function () {
      events.close();
      signIn();
    });
    events.onerror = function () {
      events.close();
      lost();
    };
  }

  function start() {
    connect();
    setInterval(showHeard, 5000);
  }

  document.addEventListener("DOMContentLoaded", start);
})();
