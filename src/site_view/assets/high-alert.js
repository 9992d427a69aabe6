// The Today page's HIGH alert: today's HIGH readings no one has dealt with yet, at the top of
// the page, from each state today.js shows. A reading that arrives while the page is open
// sounds once sound was turned on (browsers play only after a click) and makes a desktop
// notification once allowed; the notification carries no record data.
"use strict";
(function () {
  let shownKeys = null;
  let sound = null;

  function key(row) {
    return [row.door, row.time, row.temp, row.occurrence].join("\u0000");
  }

  function readingsText(count) {
    return count + " HIGH " + (count === 1 ? "reading" : "readings") + " not yet dealt with: ";
  }

  function show(alerts) {
    document.getElementById("high-alerts").classList.toggle("none", alerts.total === 0);
    const head = document.getElementById("alerts-head");
    head.firstChild.textContent = readingsText(alerts.total);
    document.getElementById("alert-list").replaceChildren(...alerts.rows.map(function (row) {
      const item = document.createElement("li");
      item.textContent = row.door + " at " + row.time + ": " + row.temp + (row.name ? ", " + row.name : "");
      return item;
    }));
  }

  function tell() {
    if (sound) sound.play().catch(function () {});
    if ("Notification" in window && Notification.permission === "granted")
      new Notification("Meridal site: a HIGH reading arrived", { body: "See the site view.", tag: "meridal-high" });
  }

  document.addEventListener("today-state", function (event) {
    const alerts = event.detail.alerts;
    const keys = new Set(alerts.rows.map(key));
    const arrived = shownKeys !== null && [...keys].some(function (k) { return !shownKeys.has(k); });
    shownKeys = keys;
    show(alerts);
    if (arrived) tell();
  });

  function soundButton() {
    const button = document.getElementById("sound-on");
    button.addEventListener("click", function () {
      sound = sound ? null : new Audio("/static/high-alert.wav");
      // Played once on the click itself, so the browser allows it later.
      if (sound) sound.play().catch(function () {});
      button.textContent = sound ? "Turn sound off" : "Turn sound on";
      button.setAttribute("aria-pressed", sound ? "true" : "false");
    });
  }

  function notifyButton() {
    const button = document.getElementById("notify-on");
    const showPermission = function () {
      const permission = "Notification" in window ? Notification.permission : "unsupported";
      button.disabled = permission !== "default";
      button.textContent = {
        granted: "Desktop notifications on",
        denied: "Desktop notifications blocked in this browser",
        unsupported: "No desktop notifications in this browser",
      }[permission] || "Desktop notifications";
    };
    button.addEventListener("click", function () {
      Notification.requestPermission().then(showPermission, showPermission);
    });
    showPermission();
  }

  document.addEventListener("DOMContentLoaded", function () {
    // A wall screen has neither.
    if (document.getElementById("sound-on")) soundButton();
    if (document.getElementById("notify-on")) notifyButton();
  });
})();
