// A printed page says when it was printed, not when it was loaded.
"use strict";
window.addEventListener("beforeprint", function () {
  const printed = document.getElementById("printed");
  if (!printed) return;
  const at = new Date();
  const two = function (number) { return String(number).padStart(2, "0"); };
  printed.textContent = two(at.getDate()) + "-" + two(at.getMonth() + 1) + "-" + at.getFullYear() +
      " " + two(at.getHours()) + ":" + two(at.getMinutes()) + ":" + two(at.getSeconds());
});
