// Stand-in for the interface frame until it lands: it makes the page's first call to the core.
await window.__TOLMARE__.invoke('app_versie', {});
