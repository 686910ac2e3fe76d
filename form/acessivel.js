// Keyboard shortcuts of the accessible form: the key of an answer (a digit,
// S, N, M, F, D, R) chooses it, as the terminal takes it, and Enter on a
// chosen answer goes on. Without this script the form works the same with
// Tab, the arrows, Space and Enter.
document.addEventListener('keydown', function (event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  var form = document.querySelector('main form');
  if (!form) return;
  if (event.key === 'Enter' && event.target instanceof HTMLInputElement && event.target.type === 'radio') {
    event.preventDefault();
    form.requestSubmit();
    return;
  }
  if (event.key.length !== 1) return;
  var key = event.key.toUpperCase();
  var radios = form.querySelectorAll('input[type="radio"]');
  for (var i = 0; i < radios.length; i++) {
    if (radios[i].value === key) {
      event.preventDefault();
      radios[i].checked = true;
      radios[i].focus();
      return;
    }
  }
});
