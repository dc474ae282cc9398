// Tries what the page policy forbids to a page's own scripts: string evaluation and an inline
// script. The outcome lands in data attributes of the body.
const uitkomst = (poging) => {
  try {
    return String(poging());
  } catch (e) {
    return e.name;
  }
};
document.body.dataset.eval = uitkomst(() => window.eval('1 + 1'));
document.body.dataset.functie = uitkomst(() => new Function('return 2')());
const s = document.createElement('script');
s.textContent = 'document.body.dataset.inline = "uitgevoerd";';
document.body.append(s);
document.body.dataset.klaar = '1';
