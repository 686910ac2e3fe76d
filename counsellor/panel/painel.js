// Sorting by any column and the search box of the panel's tables. Every
// page shows all its content without this script.
"use strict";

(function () {
  var collator = new Intl.Collator("pt", { numeric: true, sensitivity: "base" });

  // Accents and case do not matter to the search box.
  function fold(text) {
    return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
  }

  function numberOf(cell) {
    var v = cell ? parseFloat(cell.getAttribute("data-v")) : NaN;
    return isNaN(v) ? -Infinity : v;
  }

  function compareCells(a, b, numeric) {
    if (numeric) {
      var x = numberOf(a), y = numberOf(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    return collator.compare(a ? a.textContent : "", b ? b.textContent : "");
  }

  function makeSortable(table) {
    var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
    heads.forEach(function (th, column) {
      var numeric = th.getAttribute("data-tipo") === "numero";
      var button = document.createElement("button");
      button.type = "button";
      button.textContent = th.textContent;
      button.title = "Ordenar por esta coluna";
      th.textContent = "";
      th.appendChild(button);
      button.addEventListener("click", function () {
        var ascending = th.getAttribute("aria-sort") !== "ascending";
        heads.forEach(function (h) { h.removeAttribute("aria-sort"); });
        th.setAttribute("aria-sort", ascending ? "ascending" : "descending");
        var body = table.tBodies[0];
        var rows = Array.prototype.slice.call(body.rows);
        rows.sort(function (a, b) {
          var c = compareCells(a.cells[column], b.cells[column], numeric);
          return ascending ? c : -c;
        });
        var fragment = document.createDocumentFragment();
        rows.forEach(function (row) { fragment.appendChild(row); });
        body.appendChild(fragment);
      });
    });
  }

  function makeSearchable(box) {
    var input = box.querySelector("input");
    var table = document.getElementById(input.getAttribute("data-tabela"));
    if (!table) return;
    var count = box.querySelector(".contagem");
    var rows = Array.prototype.slice.call(table.tBodies[0].rows);
    var texts = rows.map(function (row) { return fold(row.textContent); });
    function apply() {
      var words = fold(input.value).split(/\s+/).filter(Boolean);
      var shown = 0;
      rows.forEach(function (row, i) {
        var match = words.every(function (w) { return texts[i].indexOf(w) >= 0; });
        row.hidden = !match;
        if (match) shown++;
      });
      count.textContent = shown + " de " + rows.length;
    }
    input.addEventListener("input", apply);
    box.hidden = false;
    apply();
  }

  function start() {
    document.querySelectorAll("table.ordenavel").forEach(makeSortable);
    document.querySelectorAll("p.busca").forEach(makeSearchable);
    document.documentElement.classList.add("com-script");
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
