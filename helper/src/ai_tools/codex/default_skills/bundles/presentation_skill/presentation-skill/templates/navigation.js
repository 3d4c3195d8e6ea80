// Arrow keys, space and page keys move between slides; the hash keeps the position on reload.
(function () {
  const slides = Array.from(document.querySelectorAll('.slide'));
  let current = Math.max(0, Math.min(slides.length - 1, parseInt(location.hash.slice(1), 10) - 1 || 0));
  function show(index) {
    current = Math.max(0, Math.min(slides.length - 1, index));
    slides.forEach((slide, i) => slide.classList.toggle('current', i === current));
    history.replaceState(null, '', '#' + (current + 1));
  }
  document.addEventListener('keydown', (event) => {
    if (['ArrowRight', 'PageDown', ' '].includes(event.key)) show(current + 1);
    if (['ArrowLeft', 'PageUp'].includes(event.key)) show(current - 1);
    if (event.key === 'Home') show(0);
    if (event.key === 'End') show(slides.length - 1);
    if (event.key === 'p' || event.key === 'P') window.print();
  });
  show(current);
})();
