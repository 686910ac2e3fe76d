// Sorting by any column and the search box of the panel's tables. Every
// page shows all its content without this script. A table longer than a
// page (it says how long with data-total) is sorted and searched by the
// server, over the whole set; the script shows the rows it sends back.
"use strict";

(function () {
  var collator = new Intl.Collator("pt", { numeric: true, sensitivity: "base" });

  function paged(table) {
    return table.hasAttribute("data-total");
  }

  function searchInput(table) {
    return document.querySelector('p.busca input[data-tabela="' + table.id + '"]');
  }

  // The table's order and search, asked of the server from its first page.
  // Only the answer to the latest question is shown.
  var asked = 0;
  function askServer(table) {
    var query = new URLSearchParams();
    var column = table.getAttribute("data-ordem");
    if (column !== null) {
      query.set("ordem", column);
      query.set("sentido", table.getAttribute("data-sentido") || "asc");
    }
    var group = table.getAttribute("data-turma");
    if (group !== null) query.set("turma", group);
    var input = searchInput(table);
    if (input && input.value.trim() !== "") query.set("busca", input.value);
    var address = location.pathname + (query.toString() ? "?" + query.toString() : "");
    var ticket = ++asked;
    fetch(address, { credentials: "same-origin" })
      .then(function (answer) {
        if (!answer.ok) throw new Error(String(answer.status));
        return answer.text();
      })
      .then(function (html) {
        if (ticket !== asked) return;
        var fresh = new DOMParser().parseFromString(html, "text/html");
        var freshTable = fresh.getElementById(table.id);
        if (!freshTable) return;
        table.replaceChild(document.importNode(freshTable.tBodies[0], true), table.tBodies[0]);
        ["data-total", "data-encontrados"].forEach(function (name) {
          table.setAttribute(name, freshTable.getAttribute(name));
        });
        var pages = document.querySelector('p.paginas[data-tabela="' + table.id + '"]');
        var freshPages = fresh.querySelector('p.paginas[data-tabela="' + table.id + '"]');
        if (pages && freshPages) pages.replaceWith(document.importNode(freshPages, true));
        history.replaceState(null, "", address);
        table.dispatchEvent(new Event("linhas"));
      })
      .catch(function () {});
  }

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
        if (paged(table)) {
          table.setAttribute("data-ordem", String(column));
          table.setAttribute("data-sentido", ascending ? "asc" : "desc");
          askServer(table);
          return;
        }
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
    if (paged(table)) {
      var showCount = function () {
        count.textContent = table.getAttribute("data-encontrados") + " de " + table.getAttribute("data-total");
      };
      // A question for each pause in the typing, not for each key.
      var pause = null;
      input.addEventListener("input", function () {
        clearTimeout(pause);
        pause = setTimeout(function () { askServer(table); }, 150);
      });
      table.addEventListener("linhas", showCount);
      box.hidden = false;
      showCount();
      return;
    }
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
