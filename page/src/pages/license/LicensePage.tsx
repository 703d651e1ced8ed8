import { useEffect, useState } from 'preact/hooks';
import { useAppState } from '../../state';
import { PageColumn } from '../PageColumn';
import { PageIntro } from '../PageIntro';
import './license.css';

const LICENSE_URL = './license.txt';

export function LicensePage() {
  const { dispatch } = useAppState();
  const [agreed, setAgreed] = useState(false);
  const [licence, setLicence] = useState('');

  useEffect(() => {
    let gone = false;
    fetch(LICENSE_URL)
      .then((response) => (response.ok ? response.text() : Promise.reject(response.status)))
      .then((body) => !gone && setLicence(body))
      .catch(() => !gone && setLicence('Failed to load license text.'));
    return () => {
      gone = true;
    };
  }, []);

  return (
    <PageColumn page="license">
      <PageIntro
        heading="License Agreement"
        text="Please read and accept the Quorel Studio license agreement to continue."
        gap="lg"
      />
      {/* Focusable so the text can be scrolled with the keyboard. */}
      <div class="license-box" tabIndex={0} role="region" aria-label="License text">
        <p class="license-box__text">{licence || 'Loading...'}</p>
      </div>
      <label class="agree">
        <input
          type="checkbox"
          class="agree__box"
          checked={agreed}
          onChange={(e) => setAgreed(e.currentTarget.checked)}
        />
        <span>I have read and agree to the Quorel Studio License Agreement</span>
      </label>
      <button
        type="button"
        class="btn-primary btn-block"
        disabled={!agreed}
        onClick={() => dispatch({ type: 'navigated', page: 'questionnaire' })}
      >
        Continue
      </button>
    </PageColumn>
  );
}
