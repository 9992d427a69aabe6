// The Today page, live: every event carries today's state, read through the signed-in
// role; the page is rebuilt from it with text nodes only, so no record text is ever markup.
"use strict";
(function () {
  const kBands = ["LOW", "NORMAL", "SLIGHT", "HIGH"];
  const kSilentSeconds = 600;
  const kLongAgoSeconds = 86400;
  let receivedAt = Date.now();
  let shownKeys = null;
  // The site picked (none: all sites), as the page's link carries it.
  const pickedSite = new URLSearchParams(window.location.search).get("site") || "";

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

  function tile(door, picked, manySites) {
    const section = element("section", "tile");
    const title = element("h2");
    const link = element("a", "", door.station);
    link.href = "/door?" + (manySites ? "site=" + encodeURIComponent(door.site) + "&" : "") +
        "station=" + encodeURIComponent(door.station) + "&date=" + picked;
    title.appendChild(link);
    if (manySites) {
      title.appendChild(document.createTextNode(" "));
      title.appendChild(element("span", "site", door.site));
    }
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

  // Each site's link to head office; none outside head office.
  function showLinks(links) {
    let list = document.getElementById("site-links");
    if (!list && links.length === 0) return;
    if (!list) {
      list = element("ul", "site-links");
      list.id = "site-links";
      document.getElementById("zone").before(list);
    }
    list.replaceChildren(...links.map(function (link) {
      return element("li", link.up ? "link-up" : "link-down", link.text);
    }));
  }

  function show(state) {
    receivedAt = Date.now();
    showLinks(state.links);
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
    tiles.replaceChildren(...state.doors.map(function (door) {
      return tile(door, state.picked, state.many_sites);
    }));
    if (state.doors.length === 0) tiles.appendChild(element("p", "hint", "No readings yet today."));
    const keys = new Set();
    const rows = state.rows.map(function (row) {
      const key = [row.site, row.station, row.time, row.temp, row.status].join("\u0000");
      keys.add(key);
      const tr = element("tr", bandClass(row.status));
      if (shownKeys && !shownKeys.has(key)) tr.classList.add("fresh");
      const texts = [row.station, row.time, row.temp, row.status, row.name];
      if (state.many_sites) texts.unshift(row.site);
      for (const text of texts)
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
    const events = new EventSource(pickedSite ? "/events?site=" + encodeURIComponent(pickedSite) : "/events");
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
